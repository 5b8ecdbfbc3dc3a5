<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>CleanupPage</name>
    <message>
        <source>临时文件</source>
        <translation>Temporary files</translation>
    </message>
    <message>
        <source>缓存文件</source>
        <translation>Cache files</translation>
    </message>
    <message>
        <source>日志文件</source>
        <translation>Log files</translation>
    </message>
    <message>
        <source>回收站</source>
        <translation>Trash</translation>
    </message>
    <message>
        <source>%1: 删除%2个文件，释放%3</source>
        <translation>%1: deleted %2 files, freed %3</translation>
    </message>
    <message>
        <source>选择清理类型:</source>
        <translation>Choose what to clean:</translation>
    </message>
    <message>
        <source>🗑️ 清理临时文件</source>
        <translation>🗑️ Clean temp files</translation>
    </message>
    <message>
        <source>🗂️ 清理缓存</source>
        <translation>🗂️ Clean cache</translation>
    </message>
    <message>
        <source>📋 清理日志</source>
        <translation>📋 Clean logs</translation>
    </message>
    <message>
        <source>🚮 清空回收站</source>
        <translation>🚮 Empty trash</translation>
    </message>
    <message>
        <source>⚡ 一键清理</source>
        <translation>⚡ One-click cleanup</translation>
    </message>
    <message>
        <source>清理设置:</source>
        <translation>Cleanup settings:</translation>
    </message>
    <message>
        <source>清理超过</source>
        <translation>Clean files older than</translation>
    </message>
    <message>
        <source>天的文件</source>
        <translation>days</translation>
    </message>
    <message>
        <source>清理结果</source>
        <translation>Cleanup results</translation>
    </message>
    <message>
        <source>历史清理记录:</source>
        <translation>Cleanup history:</translation>
    </message>
    <message>
        <source>• 总共清理空间: %1 KB</source>
        <translation>• Total space freed: %1 KB</translation>
    </message>
    <message>
        <source>• 上次清理: %1</source>
        <translation>• Last cleanup: %1</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>清理失败: %1</source>
        <translation>Cleanup failed: %1</translation>
    </message>
    <message>
        <source>清理完成！</source>
        <translation>Cleanup complete!</translation>
    </message>
    <message>
        <source>删除文件: %1个</source>
        <translation>Files deleted: %1</translation>
    </message>
    <message>
        <source>释放空间: %1</source>
        <translation>Space freed: %1</translation>
    </message>
    <message>
        <source>耗时: %1秒</source>
        <translation>Time taken: %1 s</translation>
    </message>
    <message>
        <source>正在清理临时文件...</source>
        <translation>Cleaning temporary files...</translation>
    </message>
    <message>
        <source>正在清理缓存...</source>
        <translation>Cleaning cache...</translation>
    </message>
    <message>
        <source>正在清理日志...</source>
        <translation>Cleaning logs...</translation>
    </message>
    <message>
        <source>确定要清空回收站吗？</source>
        <translation>Empty the trash?</translation>
    </message>
    <message>
        <source>正在清空回收站...</source>
        <translation>Emptying the trash...</translation>
    </message>
    <message>
        <source>开始一键清理...</source>
        <translation>Starting one-click cleanup...</translation>
    </message>
    <message>
        <source>一键清理完成！</source>
        <translation>One-click cleanup complete!</translation>
    </message>
    <message>
        <source>总计</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>正在使用，已跳过: %1个</source>
        <translation>In use, skipped: %1</translation>
    </message>
    <message>
        <source>已删除的文件:</source>
        <translation>Removed files:</translation>
    </message>
    <message>
        <source>  %1 (%2 字节)</source>
        <translation>  %1 (%2 bytes)</translation>
    </message>
    <message>
        <source>……另有%1个文件，完整列表见 cleanup.log</source>
        <translation>…and %1 more files; the full list is in cleanup.log</translation>
    </message>
    <message>
        <source>……另有%1个文件</source>
        <translation>…and %1 more files</translation>
    </message>
</context>
<context>
    <name>CustomScanDialog</name>
    <message>
        <source>自定义扫描</source>
        <translation>Custom scan</translation>
    </message>
    <message>
        <source>选择要扫描的路径:</source>
        <translation>Choose the paths to scan:</translation>
    </message>
    <message>
        <source>添加路径</source>
        <translation>Add path</translation>
    </message>
    <message>
        <source>移除路径</source>
        <translation>Remove path</translation>
    </message>
    <message>
        <source>开始扫描</source>
        <translation>Start scan</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>选择文件夹</source>
        <translation>Choose a folder</translation>
    </message>
</context>
<context>
    <name>DiagnosisDialog</name>
    <message>
        <source>系统诊断</source>
        <translation>System diagnosis</translation>
    </message>
    <message>
        <source>🔧 系统诊断</source>
        <translation>🔧 System diagnosis</translation>
    </message>
    <message>
        <source>▶️ 开始诊断</source>
        <translation>▶️ Start diagnosis</translation>
    </message>
</context>
<context>
    <name>Engine</name>
    <message>
        <source>实时防护已启动</source>
        <translation>Real-time protection started</translation>
    </message>
    <message>
        <source>实时防护已停止</source>
        <translation>Real-time protection stopped</translation>
    </message>
    <message>
        <source>监控已在运行</source>
        <translation>Monitoring is already running</translation>
    </message>
    <message>
        <source>启动实时防护失败: 程序正在退出</source>
        <translation>Could not start real-time protection: the program is quitting</translation>
    </message>
    <message>
        <source>启动实时防护失败: </source>
        <translation>Could not start real-time protection: </translation>
    </message>
    <message>
        <source>已有扫描在进行中</source>
        <translation>A scan is already running</translation>
    </message>
    <message>
        <source>扫描已停止</source>
        <translation>Scan stopped</translation>
    </message>
    <message>
        <source>开始快速扫描</source>
        <translation>Quick scan started</translation>
    </message>
    <message>
        <source>开始全盘扫描</source>
        <translation>Full scan started</translation>
    </message>
    <message>
        <source>开始自定义扫描</source>
        <translation>Custom scan started</translation>
    </message>
    <message>
        <source>启动扫描失败: </source>
        <translation>Could not start the scan: </translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>The file does not exist</translation>
    </message>
    <message>
        <source>隔离失败: </source>
        <translation>Quarantine failed: </translation>
    </message>
    <message>
        <source>已隔离: </source>
        <translation>Quarantined: </translation>
    </message>
    <message>
        <source>文件已恢复</source>
        <translation>The file has already been restored</translation>
    </message>
    <message>
        <source>隔离文件不存在</source>
        <translation>The quarantined file does not exist</translation>
    </message>
    <message>
        <source>恢复失败: 原路径无效: </source>
        <translation>Restore failed: the original path is not valid: </translation>
    </message>
    <message>
        <source>恢复失败: 原位置已存在同名文件: </source>
        <translation>Restore failed: a file of the same name is already at the original place: </translation>
    </message>
    <message>
        <source>恢复失败: </source>
        <translation>Restore failed: </translation>
    </message>
    <message>
        <source>已恢复: </source>
        <translation>Restored: </translation>
    </message>
    <message>
        <source>已删除隔离文件</source>
        <translation>Quarantined file deleted</translation>
    </message>
    <message>
        <source>删除失败: </source>
        <translation>Delete failed: </translation>
    </message>
    <message>
        <source>已从隔离区索引中移除记录（其文件不在隔离区内，未删除该文件）: </source>
        <translation>Record removed from the quarantine index (its file was not in the quarantine and was not deleted): </translation>
    </message>
    <message>
        <source>回收站已清空</source>
        <translation>Trash emptied</translation>
    </message>
    <message>
        <source>清空回收站失败: </source>
        <translation>Could not empty the trash: </translation>
    </message>
</context>
<context>
    <name>FloatingWidget</name>
    <message>
        <source>🔍 快速扫描</source>
        <translation>🔍 Scan</translation>
    </message>
    <message>
        <source>⚙️ 设置</source>
        <translation>⚙️ Settings</translation>
    </message>
    <message>
        <source>📊 监控</source>
        <translation>📊 Monitor</translation>
    </message>
    <message>
        <source>🧹 清理</source>
        <translation>🧹 Clean</translation>
    </message>
    <message>
        <source>🔄 刷新</source>
        <translation>🔄 Refresh</translation>
    </message>
    <message>
        <source>❌ 关闭</source>
        <translation>❌ Close</translation>
    </message>
</context>
<context>
    <name>HelpPage</name>
    <message>
        <source>• *.yar、*.yara：YARA 规则，每个文件单独编译，无法编译的文件会被跳过并说明原因</source>
        <translation>• *.yar, *.yara: YARA rules; each file is compiled on its own, and a file that does not compile is skipped with the reason</translation>
    </message>
    <message>
        <source>• *.yar、*.yara：YARA 规则（此版本不支持，规则文件会被跳过并说明原因）</source>
        <translation>• *.yar, *.yara: YARA rules (not supported in this version; rule files are skipped with the reason)</translation>
    </message>
    <message>
        <source>🛡️ Quillo安全卫士 - 使用指南</source>
        <translation>🛡️ Quillo Security Guard - User guide</translation>
    </message>
    <message>
        <source>🔍 病毒扫描：</source>
        <translation>🔍 Virus scan:</translation>
    </message>
    <message>
        <source>• 快速扫描：扫描常用位置</source>
        <translation>• Quick scan: scans the usual locations</translation>
    </message>
    <message>
        <source>• 全盘扫描：扫描所有硬盘分区</source>
        <translation>• Full scan: scans every disk partition</translation>
    </message>
    <message>
        <source>• 自定义扫描：选择特定文件夹扫描</source>
        <translation>• Custom scan: scans the folders you choose</translation>
    </message>
    <message>
        <source>🛡️ 实时防护：</source>
        <translation>🛡️ Real-time protection:</translation>
    </message>
    <message>
        <source>• 文件监控：监控文件的创建和修改</source>
        <translation>• File monitoring: watches files being created and changed</translation>
    </message>
    <message>
        <source>• 自动隔离：发现威胁时自动隔离</source>
        <translation>• Automatic quarantine: threats are quarantined as soon as they are found</translation>
    </message>
    <message>
        <source>• USB防护：监控USB设备</source>
        <translation>• USB protection: watches USB devices</translation>
    </message>
    <message>
        <source>🧹 清理优化：</source>
        <translation>🧹 Cleanup:</translation>
    </message>
    <message>
        <source>• 临时文件清理</source>
        <translation>• Temporary file cleanup</translation>
    </message>
    <message>
        <source>• 缓存清理</source>
        <translation>• Cache cleanup</translation>
    </message>
    <message>
        <source>• 日志清理</source>
        <translation>• Log cleanup</translation>
    </message>
    <message>
        <source>• 一键清理</source>
        <translation>• One-click cleanup</translation>
    </message>
    <message>
        <source>📊 系统监控：</source>
        <translation>📊 System monitor:</translation>
    </message>
    <message>
        <source>• CPU、内存使用率监控</source>
        <translation>• CPU and memory usage</translation>
    </message>
    <message>
        <source>• 磁盘空间监控</source>
        <translation>• Disk space</translation>
    </message>
    <message>
        <source>• 进程管理</source>
        <translation>• Processes</translation>
    </message>
    <message>
        <source>• 网络监控</source>
        <translation>• Network</translation>
    </message>
    <message>
        <source>📁 隔离区：</source>
        <translation>📁 Quarantine:</translation>
    </message>
    <message>
        <source>• 查看隔离的威胁文件</source>
        <translation>• View quarantined threats</translation>
    </message>
    <message>
        <source>• 恢复误判的文件</source>
        <translation>• Restore files flagged by mistake</translation>
    </message>
    <message>
        <source>• 永久删除威胁文件</source>
        <translation>• Delete threats permanently</translation>
    </message>
    <message>
        <source>⚙️ 设置：</source>
        <translation>⚙️ Settings:</translation>
    </message>
    <message>
        <source>• 常规设置：主题、语言等</source>
        <translation>• General: theme, language and more</translation>
    </message>
    <message>
        <source>• 防护设置：防护级别、监控选项</source>
        <translation>• Protection: protection level, monitoring options</translation>
    </message>
    <message>
        <source>• 扫描设置：灵敏度、定时扫描</source>
        <translation>• Scan: sensitivity, scheduled scans</translation>
    </message>
    <message>
        <source>• 清理设置：自动清理选项</source>
        <translation>• Cleanup: automatic cleanup options</translation>
    </message>
    <message>
        <source>• 高级设置：排除项、日志等</source>
        <translation>• Advanced: exclusions, logging and more</translation>
    </message>
    <message>
        <source>• 排除项：列出的文件夹或文件（连同其下的一切）不被扫描、实时防护和清理触及</source>
        <translation>• Exclusions: the listed folders and files (with everything below them) are left alone by scans, real-time protection and cleanup</translation>
    </message>
    <message>
        <source>• 启发式扫描关闭时，只按已知病毒的摘要、哈希列表和 YARA 规则判断</source>
        <translation>• With heuristic scanning off, files are judged only by known virus digests, hash lists and YARA rules</translation>
    </message>
    <message>
        <source>• CPU使用上限：扫描最多占用整台机器处理能力的这一比例（分给各扫描线程），实时防护最多占用一个处理器核心的这一比例</source>
        <translation>• CPU usage limit: a scan uses at most this share of the whole machine&apos;s processing power (split among the scan threads), real-time protection at most this share of one processor core</translation>
    </message>
    <message>
        <source>🦠 病毒库与特征文件：</source>
        <translation>🦠 Virus database and signature files:</translation>
    </message>
    <message>
        <source>• 哈希列表和 YARA 规则放在数据文件夹（用户主文件夹下的 .quillosecurity）的 signatures 文件夹中</source>
        <translation>• Hash lists and YARA rules go in the signatures folder of the data folder (.quillosecurity in your home folder)</translation>
    </message>
    <message>
        <source>• *.hdb：每行 MD5:大小:名称；*.hsb：每行 SHA256 或 SHA1:大小:名称（大小为字节数，* 表示任意）</source>
        <translation>• *.hdb: one MD5:size:name per line; *.hsb: one SHA256 or SHA1:size:name per line (size in bytes, * for any)</translation>
    </message>
    <message>
        <source>• *.txt：每行一个 MD5、SHA1 或 SHA256 摘要，# 之后为注释，以文件名为病毒名</source>
        <translation>• *.txt: one MD5, SHA1 or SHA256 digest per line, a comment after #, the file name as the virus name</translation>
    </message>
    <message>
        <source>• 放入或修改后点击主页的“🔄 更新病毒库”即可载入，无需重启</source>
        <translation>• After adding or changing them, click &quot;🔄 Update database&quot; on the home page to load them, no restart needed</translation>
    </message>
    <message>
        <source>• 压缩包按内容识别，其中的文件只在内存中检查，不会解压到磁盘；上限见扫描设置</source>
        <translation>• Archives are recognised by their contents; the files inside are checked in memory only, never unpacked to disk; the limits are in the scan settings</translation>
    </message>
    <message>
        <source>• 命令行扫描：quillo-scan [--json] [--no-archives] 路径...（发现威胁时退出状态为 1）</source>
        <translation>• Command-line scan: quillo-scan [--json] [--no-archives] path... (exit status 1 when a threat is found)</translation>
    </message>
    <message>
        <source>📋 日志：</source>
        <translation>📋 Logs:</translation>
    </message>
    <message>
        <source>• 查看各种操作日志</source>
        <translation>• View the logs of every activity</translation>
    </message>
    <message>
        <source>• 导出日志文件</source>
        <translation>• Export log files</translation>
    </message>
    <message>
        <source>• 清除历史日志</source>
        <translation>• Clear old logs</translation>
    </message>
    <message>
        <source>如有问题，请联系支持团队或查看在线文档。</source>
        <translation>If you have a problem, contact the support team or read the online documentation.</translation>
    </message>
    <message>
        <source>🌐 访问官网</source>
        <translation>🌐 Website</translation>
    </message>
    <message>
        <source>📖 查看文档</source>
        <translation>📖 Documentation</translation>
    </message>
    <message>
        <source>📧 联系我们</source>
        <translation>📧 Contact us</translation>
    </message>
</context>
<context>
    <name>HomePage</name>
    <message>
        <source>已加载: 病毒库 %1 条摘要、%2 个名称模式；特征文件 %3 个（%4 条摘要、%5 条YARA规则）</source>
        <translation>Loaded: virus database %1 digests, %2 name patterns; %3 signature files (%4 digests, %5 YARA rules)</translation>
    </message>
    <message>
        <source>🛡️ 防护状态</source>
        <translation>🛡️ Protection</translation>
    </message>
    <message>
        <source>已开启</source>
        <translation>On</translation>
    </message>
    <message>
        <source>已关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>🔍 今日扫描</source>
        <translation>🔍 Scans today</translation>
    </message>
    <message>
        <source>%1次</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>⚠️ 发现威胁</source>
        <translation>⚠️ Threats found</translation>
    </message>
    <message>
        <source>%1个</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>✅ 已处理</source>
        <translation>✅ Handled</translation>
    </message>
    <message>
        <source>📁 隔离文件</source>
        <translation>📁 Quarantined</translation>
    </message>
    <message>
        <source>🧹 清理空间</source>
        <translation>🧹 Space freed</translation>
    </message>
    <message>
        <source>🔍 快速扫描</source>
        <translation>🔍 Quick scan</translation>
    </message>
    <message>
        <source>🧹 一键清理</source>
        <translation>🧹 One-click cleanup</translation>
    </message>
    <message>
        <source>📊 系统诊断</source>
        <translation>📊 Diagnosis</translation>
    </message>
    <message>
        <source>🔄 更新病毒库</source>
        <translation>🔄 Update database</translation>
    </message>
    <message>
        <source>更新病毒库</source>
        <translation>Update virus database</translation>
    </message>
    <message>
        <source>正在连接更新服务器...</source>
        <translation>Connecting to the update server...</translation>
    </message>
    <message>
        <source>病毒库更新失败: %1（继续使用原有病毒库）</source>
        <translation>Virus database update failed: %1 (the current database stays in use)</translation>
    </message>
    <message>
        <source>病毒库已是最新版本</source>
        <translation>The virus database is up to date</translation>
    </message>
</context>
<context>
    <name>LogsPage</name>
    <message>
        <source>🔍 扫描日志</source>
        <translation>🔍 Scan log</translation>
    </message>
    <message>
        <source>🛡️ 防护日志</source>
        <translation>🛡️ Protection log</translation>
    </message>
    <message>
        <source>🧹 清理日志</source>
        <translation>🧹 Cleanup log</translation>
    </message>
    <message>
        <source>📊 系统日志</source>
        <translation>📊 System log</translation>
    </message>
    <message>
        <source>日志类型:</source>
        <translation>Log type:</translation>
    </message>
    <message>
        <source>🔄 刷新日志</source>
        <translation>🔄 Refresh log</translation>
    </message>
    <message>
        <source>🗑️ 清除日志</source>
        <translation>🗑️ Clear log</translation>
    </message>
    <message>
        <source>💾 导出日志</source>
        <translation>💾 Export log</translation>
    </message>
    <message>
        <source>暂无日志记录</source>
        <translation>No log entries yet</translation>
    </message>
    <message>
        <source>加载日志失败: %1</source>
        <translation>Could not load the log: %1</translation>
    </message>
    <message>
        <source>

总计: %1 条记录</source>
        <translation>

Total: %1 entries</translation>
    </message>
    <message>
        <source>确定要清除当前日志吗？</source>
        <translation>Clear the current log?</translation>
    </message>
    <message>
        <source>清除日志失败: %1</source>
        <translation>Could not clear the log: %1</translation>
    </message>
    <message>
        <source>日志已清除</source>
        <translation>Log cleared</translation>
    </message>
    <message>
        <source>没有日志可导出</source>
        <translation>There is no log to export</translation>
    </message>
    <message>
        <source>导出失败: %1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>日志已导出到:
%1</source>
        <translation>Log exported to:
%1</translation>
    </message>
    <message>
        <source>日志内容</source>
        <translation>Log contents</translation>
    </message>
</context>
<context>
    <name>MonitorPage</name>
    <message>
        <source>💻 CPU使用率: </source>
        <translation>💻 CPU usage: </translation>
    </message>
    <message>
        <source>💾 内存使用率: </source>
        <translation>💾 Memory usage: </translation>
    </message>
    <message>
        <source>🔄 进程监控 (前10):</source>
        <translation>🔄 Processes (top 10):</translation>
    </message>
    <message>
        <source>🌐 网络统计:</source>
        <translation>🌐 Network:</translation>
    </message>
    <message>
        <source>物理核心: </source>
        <translation>Physical cores: </translation>
    </message>
    <message>
        <source>逻辑核心: </source>
        <translation>Logical cores: </translation>
    </message>
    <message>
        <source>当前频率: </source>
        <translation>Frequency: </translation>
    </message>
    <message>
        <source>总内存: </source>
        <translation>Total memory: </translation>
    </message>
    <message>
        <source>可用内存: </source>
        <translation>Available memory: </translation>
    </message>
    <message>
        <source>总空间: </source>
        <translation>Total space: </translation>
    </message>
    <message>
        <source>可用空间: </source>
        <translation>Free space: </translation>
    </message>
    <message>
        <source>已使用: </source>
        <translation>Used: </translation>
    </message>
    <message>
        <source>使用率: </source>
        <translation>Usage: </translation>
    </message>
    <message>
        <source>上传: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>下载: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>内存%</source>
        <translation>Mem%</translation>
    </message>
    <message>
        <source>  内存 </source>
        <translation>  Memory </translation>
    </message>
    <message>
        <source>进程名</source>
        <translation>Process</translation>
    </message>
    <message>
        <source>%1核</source>
        <translation>%1 cores</translation>
    </message>
    <message>
        <source>💻 CPU信息</source>
        <translation>💻 CPU</translation>
    </message>
    <message>
        <source>💾 内存信息</source>
        <translation>💾 Memory</translation>
    </message>
    <message>
        <source>💿 磁盘信息</source>
        <translation>💿 Disks</translation>
    </message>
    <message>
        <source>📈 实时监控</source>
        <translation>📈 Live monitor</translation>
    </message>
    <message>
        <source>🔄 刷新监控</source>
        <translation>🔄 Refresh</translation>
    </message>
    <message>
        <source>📋 生成报告</source>
        <translation>📋 Create report</translation>
    </message>
    <message>
        <source>生成报告失败: %1</source>
        <translation>Could not create the report: %1</translation>
    </message>
    <message>
        <source>监控报告已生成:
%1</source>
        <translation>Monitor report created:
%1</translation>
    </message>
</context>
<context>
    <name>Pages</name>
    <message>
        <source>🏠 主页</source>
        <translation>🏠 Home</translation>
    </message>
    <message>
        <source>🏠 安全卫士主页</source>
        <translation>🏠 Security Guard home</translation>
    </message>
    <message>
        <source>🔍 病毒扫描</source>
        <translation>🔍 Virus scan</translation>
    </message>
    <message>
        <source>🛡️ 实时防护</source>
        <translation>🛡️ Real-time protection</translation>
    </message>
    <message>
        <source>🧹 清理优化</source>
        <translation>🧹 Cleanup</translation>
    </message>
    <message>
        <source>📊 系统监控</source>
        <translation>📊 System monitor</translation>
    </message>
    <message>
        <source>📁 隔离区</source>
        <translation>📁 Quarantine</translation>
    </message>
    <message>
        <source>📁 病毒隔离区</source>
        <translation>📁 Virus quarantine</translation>
    </message>
    <message>
        <source>📋 日志</source>
        <translation>📋 Logs</translation>
    </message>
    <message>
        <source>📋 系统日志</source>
        <translation>📋 System logs</translation>
    </message>
    <message>
        <source>⚙️ 设置</source>
        <translation>⚙️ Settings</translation>
    </message>
    <message>
        <source>❓ 帮助</source>
        <translation>❓ Help</translation>
    </message>
    <message>
        <source>❓ 帮助与支持</source>
        <translation>❓ Help and support</translation>
    </message>
</context>
<context>
    <name>PasswordPrompt</name>
    <message>
        <source>关闭实时防护</source>
        <translation>turn off real-time protection</translation>
    </message>
    <message>
        <source>恢复隔离文件</source>
        <translation>restore quarantined files</translation>
    </message>
    <message>
        <source>保存设置</source>
        <translation>save the settings</translation>
    </message>
    <message>
        <source>恢复默认设置</source>
        <translation>restore the default settings</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>quit the program</translation>
    </message>
    <message>
        <source>密码错误次数过多，请在 %1 秒后重试</source>
        <translation>Too many wrong passwords. Try again in %1 seconds</translation>
    </message>
    <message>
        <source>请输入密码以%1:</source>
        <translation>Enter the password to %1:</translation>
    </message>
    <message>
        <source>密码错误，还可尝试 %1 次</source>
        <translation>Wrong password, %1 tries left</translation>
    </message>
    <message>
        <source>请设置密码保护的密码:</source>
        <translation>Set the password for password protection:</translation>
    </message>
    <message>
        <source>密码不能为空，密码保护未开启</source>
        <translation>The password cannot be empty; password protection stays off</translation>
    </message>
    <message>
        <source>请再次输入密码:</source>
        <translation>Enter the password again:</translation>
    </message>
    <message>
        <source>两次输入的密码不一致，密码保护未开启</source>
        <translation>The two passwords differ; password protection stays off</translation>
    </message>
    <message>
        <source>密码保护</source>
        <translation>Password protection</translation>
    </message>
    <message>
        <source>删除隔离文件</source>
        <translation>delete quarantined files</translation>
    </message>
    <message>
        <source>清空隔离区</source>
        <translation>empty the quarantine</translation>
    </message>
    <message>
        <source>密码保护已开启，但密码记录已丢失或无法读取，本次操作未要求密码。请在设置页面重新设置密码。</source>
        <translation>Password protection is on, but its password record is missing or cannot be read, so no password was asked for. Set a new password on the settings page.</translation>
    </message>
</context>
<context>
    <name>ProtectionPage</name>
    <message>
        <source>
防护统计:
• 已监控文件: %1
• 最近检测: %2
• 运行时间: %3 天
        </source>
        <translation>
Protection statistics:
• Files monitored: %1
• Last check: %2
• Running for: %3 days
        </translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>实时防护状态:</source>
        <translation>Real-time protection:</translation>
    </message>
    <message>
        <source>已开启</source>
        <translation>On</translation>
    </message>
    <message>
        <source>已关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>🛑 停止防护</source>
        <translation>🛑 Stop protection</translation>
    </message>
    <message>
        <source>▶️ 启动防护</source>
        <translation>▶️ Start protection</translation>
    </message>
    <message>
        <source>🔄 刷新日志</source>
        <translation>🔄 Refresh log</translation>
    </message>
    <message>
        <source>🗑️ 清除日志</source>
        <translation>🗑️ Clear log</translation>
    </message>
    <message>
        <source>确定要清除防护日志吗？</source>
        <translation>Clear the protection log?</translation>
    </message>
    <message>
        <source>防护日志</source>
        <translation>Protection log</translation>
    </message>
</context>
<context>
    <name>QuarantinePage</name>
    <message>
        <source>
隔离文件总数: %1个
隔离文件大小: %2
威胁类型: %3
        </source>
        <translation>
Quarantined files: %1
Total size: %2
Threat types: %3
        </translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>隔离区统计</source>
        <translation>Quarantine statistics</translation>
    </message>
    <message>
        <source>隔离文件列表</source>
        <translation>Quarantined files</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>原始路径</source>
        <translation>Original path</translation>
    </message>
    <message>
        <source>威胁信息</source>
        <translation>Threat</translation>
    </message>
    <message>
        <source>隔离时间</source>
        <translation>Quarantined at</translation>
    </message>
    <message>
        <source>文件大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>🔄 恢复选中</source>
        <translation>🔄 Restore selected</translation>
    </message>
    <message>
        <source>🗑️ 删除选中</source>
        <translation>🗑️ Delete selected</translation>
    </message>
    <message>
        <source>🔄 刷新列表</source>
        <translation>🔄 Refresh list</translation>
    </message>
    <message>
        <source>🗑️ 清空隔离区</source>
        <translation>🗑️ Empty quarantine</translation>
    </message>
    <message>
        <source>已恢复</source>
        <translation>Restored</translation>
    </message>
    <message>
        <source>隔离中</source>
        <translation>Quarantined</translation>
    </message>
    <message>
        <source>请先选择要恢复的文件</source>
        <translation>Select the files to restore first</translation>
    </message>
    <message>
        <source>请先选择要删除的文件</source>
        <translation>Select the files to delete first</translation>
    </message>
    <message>
        <source>确定要永久删除选中的 %1 个文件吗？</source>
        <translation>Delete the %1 selected files permanently?</translation>
    </message>
    <message>
        <source>已删除 %1 个文件</source>
        <translation>Deleted %1 files</translation>
    </message>
    <message>
        <source>隔离区已为空</source>
        <translation>The quarantine is already empty</translation>
    </message>
    <message>
        <source>确定要清空隔离区吗？这将永久删除 %1 个文件。</source>
        <translation>Empty the quarantine? This deletes %1 files permanently.</translation>
    </message>
    <message>
        <source>隔离区已清空</source>
        <translation>Quarantine emptied</translation>
    </message>
</context>
<context>
    <name>ScanPage</name>
    <message>
        <source>扫描类型:</source>
        <translation>Scan type:</translation>
    </message>
    <message>
        <source>🔍 快速扫描</source>
        <translation>🔍 Quick scan</translation>
    </message>
    <message>
        <source>💿 全盘扫描</source>
        <translation>💿 Full scan</translation>
    </message>
    <message>
        <source>📂 自定义扫描</source>
        <translation>📂 Custom scan</translation>
    </message>
    <message>
        <source>自定义路径:</source>
        <translation>Custom path:</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>🛑 停止扫描</source>
        <translation>🛑 Stop scan</translation>
    </message>
    <message>
        <source>🗑️ 隔离选中</source>
        <translation>🗑️ Quarantine selected</translation>
    </message>
    <message>
        <source>🗂️ 打开所在目录</source>
        <translation>🗂️ Open folder</translation>
    </message>
    <message>
        <source>🔄 清除结果</source>
        <translation>🔄 Clear results</translation>
    </message>
    <message>
        <source>扫描完成！扫描文件: %1, 发现威胁: %2, 耗时: %3秒</source>
        <translation>Scan complete! Files scanned: %1, threats found: %2, time: %3 s</translation>
    </message>
    <message>
        <source>, 未完整检查: %1</source>
        <translation>, not checked whole: %1</translation>
    </message>
    <message>
        <source>正在快速扫描...</source>
        <translation>Quick scan running...</translation>
    </message>
    <message>
        <source>全盘扫描可能需要较长时间，是否继续？</source>
        <translation>A full scan can take a long time. Continue?</translation>
    </message>
    <message>
        <source>正在全盘扫描...</source>
        <translation>Full scan running...</translation>
    </message>
    <message>
        <source>正在自定义扫描...</source>
        <translation>Custom scan running...</translation>
    </message>
    <message>
        <source>请先选择要隔离的文件</source>
        <translation>Select the files to quarantine first</translation>
    </message>
    <message>
        <source>已隔离 %1 个文件</source>
        <translation>Quarantined %1 files</translation>
    </message>
    <message>
        <source>请先选择一个文件</source>
        <translation>Select a file first</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>The file does not exist</translation>
    </message>
    <message>
        <source>选择扫描路径</source>
        <translation>Choose a folder to scan</translation>
    </message>
    <message>
        <source>ℹ️ 详情</source>
        <translation>ℹ️ Details</translation>
    </message>
    <message>
        <source>威胁详情</source>
        <translation>Threat details</translation>
    </message>
    <message>
        <source>文件: </source>
        <translation>File: </translation>
    </message>
    <message>
        <source>判定: </source>
        <translation>Verdict: </translation>
    </message>
    <message>
        <source>摘要（哈希）</source>
        <translation>Digest (hash)</translation>
    </message>
    <message>
        <source>YARA规则</source>
        <translation>YARA rule</translation>
    </message>
    <message>
        <source>文件名模式</source>
        <translation>Name pattern</translation>
    </message>
    <message>
        <source>路径关键词</source>
        <translation>Path word</translation>
    </message>
    <message>
        <source>类型: </source>
        <translation>Kind: </translation>
    </message>
    <message>
        <source>特征: </source>
        <translation>Signature: </translation>
    </message>
    <message>
        <source>来源: </source>
        <translation>Source: </translation>
    </message>
    <message>
        <source>匹配的规则: </source>
        <translation>Matching rules: </translation>
    </message>
    <message>
        <source>描述: </source>
        <translation>Description: </translation>
    </message>
    <message>
        <source>作者: </source>
        <translation>Author: </translation>
    </message>
    <message>
        <source>参考: </source>
        <translation>Reference: </translation>
    </message>
    <message>
        <source>匹配的字符串: </source>
        <translation>Matching string: </translation>
    </message>
    <message>
        <source>（偏移 %1）</source>
        <translation> (offset %1)</translation>
    </message>
    <message>
        <source>压缩包成员: </source>
        <translation>Archive member: </translation>
    </message>
</context>
<context>
    <name>ScanResultsModel</name>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>文件路径</source>
        <translation>File path</translation>
    </message>
    <message>
        <source>威胁类型</source>
        <translation>Threat type</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>待处理</source>
        <translation>Pending</translation>
    </message>
    <message>
        <source>已隔离</source>
        <translation>Quarantined</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>排除项的路径不是有效的 UTF-8，无法保存</source>
        <translation>The exclusion&apos;s path is not valid UTF-8 and cannot be saved</translation>
    </message>
    <message>
        <source>排除项不是绝对路径，未添加: %1</source>
        <translation>Not an absolute path, not added as an exclusion: %1</translation>
    </message>
    <message>
        <source>➕ 添加文件夹</source>
        <translation>➕ Add folder</translation>
    </message>
    <message>
        <source>➕ 添加文件</source>
        <translation>➕ Add file</translation>
    </message>
    <message>
        <source>➖ 移除所选</source>
        <translation>➖ Remove selected</translation>
    </message>
    <message>
        <source>排除项</source>
        <translation>Exclusions</translation>
    </message>
    <message>
        <source>💾 保存设置</source>
        <translation>💾 Save settings</translation>
    </message>
    <message>
        <source>🔄 恢复默认</source>
        <translation>🔄 Restore defaults</translation>
    </message>
    <message>
        <source>❌ 取消</source>
        <translation>❌ Cancel</translation>
    </message>
    <message>
        <source>保存设置失败: %1</source>
        <translation>Could not save the settings: %1</translation>
    </message>
    <message>
        <source>设置已保存并生效</source>
        <translation>Settings saved and applied</translation>
    </message>
    <message>
        <source>确定要恢复所有设置为默认值吗？</source>
        <translation>Restore all settings to their defaults?</translation>
    </message>
    <message>
        <source>设置已恢复为默认值</source>
        <translation>Settings restored to their defaults</translation>
    </message>
    <message>
        <source>选择要排除的文件夹</source>
        <translation>Choose a folder to exclude</translation>
    </message>
    <message>
        <source>选择要排除的文件</source>
        <translation>Choose a file to exclude</translation>
    </message>
</context>
<context>
    <name>SettingsSchema</name>
    <message>
        <source>常规</source>
        <translation>General</translation>
    </message>
    <message>
        <source>防护</source>
        <translation>Protection</translation>
    </message>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>清理</source>
        <translation>Cleanup</translation>
    </message>
    <message>
        <source>性能</source>
        <translation>Performance</translation>
    </message>
    <message>
        <source>高级</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>此版本不提供</source>
        <translation>Not available in this version</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>Chinese (Simplified)</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>深色</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>浅色</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>低</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>中</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>高</source>
        <translation>High</translation>
    </message>
    <message>
        <source>每天</source>
        <translation>Daily</translation>
    </message>
    <message>
        <source>每周</source>
        <translation>Weekly</translation>
    </message>
    <message>
        <source>每月</source>
        <translation>Monthly</translation>
    </message>
    <message>
        <source>从不</source>
        <translation>Never</translation>
    </message>
    <message>
        <source>调试</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Interface language</translation>
    </message>
    <message>
        <source>重启后生效</source>
        <translation>Takes effect after restart</translation>
    </message>
    <message>
        <source>界面主题</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>开机自动启动</source>
        <translation>Start with the system</translation>
    </message>
    <message>
        <source>最小化到托盘</source>
        <translation>Minimize to tray</translation>
    </message>
    <message>
        <source>显示通知</source>
        <translation>Show notifications</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>自动更新</source>
        <translation>Update automatically</translation>
    </message>
    <message>
        <source>实时防护</source>
        <translation>Real-time protection</translation>
    </message>
    <message>
        <source>云防护</source>
        <translation>Cloud protection</translation>
    </message>
    <message>
        <source>自动隔离威胁</source>
        <translation>Quarantine threats automatically</translation>
    </message>
    <message>
        <source>扫描压缩文件</source>
        <translation>Scan compressed files</translation>
    </message>
    <message>
        <source>启发式扫描</source>
        <translation>Heuristic scanning</translation>
    </message>
    <message>
        <source>监控USB设备</source>
        <translation>Monitor USB devices</translation>
    </message>
    <message>
        <source>监控网络</source>
        <translation>Monitor network</translation>
    </message>
    <message>
        <source>防护级别</source>
        <translation>Protection level</translation>
    </message>
    <message>
        <source>扫描灵敏度</source>
        <translation>Scan sensitivity</translation>
    </message>
    <message>
        <source>扫描压缩包</source>
        <translation>Scan archives</translation>
    </message>
    <message>
        <source>扫描潜在有害程序</source>
        <translation>Scan for potentially unwanted programs</translation>
    </message>
    <message>
        <source>扫描内存</source>
        <translation>Scan memory</translation>
    </message>
    <message>
        <source>扫描启动项</source>
        <translation>Scan startup items</translation>
    </message>
    <message>
        <source>定时扫描</source>
        <translation>Scheduled scan</translation>
    </message>
    <message>
        <source>扫描时间 (HH:MM)</source>
        <translation>Scan time (HH:MM)</translation>
    </message>
    <message>
        <source>扫描时YARA规则检查的文件上限 (MB)</source>
        <translation>Largest file checked by YARA rules in scans (MB)</translation>
    </message>
    <message>
        <source>实时防护检查的文件上限 (MB)</source>
        <translation>Largest file checked by real-time protection (MB)</translation>
    </message>
    <message>
        <source>YARA规则每个文件的时限 (秒)</source>
        <translation>YARA rule time limit per file (s)</translation>
    </message>
    <message>
        <source>压缩包单个成员上限 (MB)</source>
        <translation>Largest archive member (MB)</translation>
    </message>
    <message>
        <source>压缩包解压总量上限 (MB)</source>
        <translation>Most data unpacked per archive (MB)</translation>
    </message>
    <message>
        <source>压缩包成员数上限</source>
        <translation>Most members per archive</translation>
    </message>
    <message>
        <source>压缩包嵌套层数上限</source>
        <translation>Deepest archive nesting</translation>
    </message>
    <message>
        <source>每个压缩包的扫描时限 (秒)</source>
        <translation>Scan time limit per archive (s)</translation>
    </message>
    <message>
        <source>压缩比上限 (倍)</source>
        <translation>Highest compression ratio (times)</translation>
    </message>
    <message>
        <source>自动清理临时文件</source>
        <translation>Clean temporary files automatically</translation>
    </message>
    <message>
        <source>自动清理日志</source>
        <translation>Clean logs automatically</translation>
    </message>
    <message>
        <source>自动清理缓存</source>
        <translation>Clean cache automatically</translation>
    </message>
    <message>
        <source>清理回收站</source>
        <translation>Empty trash</translation>
    </message>
    <message>
        <source>清理天数</source>
        <translation>Cleanup age (days)</translation>
    </message>
    <message>
        <source>游戏模式</source>
        <translation>Game mode</translation>
    </message>
    <message>
        <source>CPU使用上限 (%)</source>
        <translation>CPU usage limit (%)</translation>
    </message>
    <message>
        <source>内存优化</source>
        <translation>Memory optimization</translation>
    </message>
    <message>
        <source>显示性能小组件</source>
        <translation>Show performance widget</translation>
    </message>
    <message>
        <source>启用调试</source>
        <translation>Enable debugging</translation>
    </message>
    <message>
        <source>启用日志</source>
        <translation>Enable logging</translation>
    </message>
    <message>
        <source>日志级别</source>
        <translation>Log level</translation>
    </message>
    <message>
        <source>代理服务器</source>
        <translation>Proxy server</translation>
    </message>
    <message>
        <source>密码保护</source>
        <translation>Password protection</translation>
    </message>
</context>
<context>
    <name>SystemTray</name>
    <message>
        <source>Quillo安全卫士</source>
        <translation>Quillo Security Guard</translation>
    </message>
    <message>
        <source>🖥️ 打开主控制台</source>
        <translation>🖥️ Open console</translation>
    </message>
    <message>
        <source>🔍 快速扫描</source>
        <translation>🔍 Quick scan</translation>
    </message>
    <message>
        <source>🛡️ 实时防护</source>
        <translation>🛡️ Real-time protection</translation>
    </message>
    <message>
        <source>❌ 退出</source>
        <translation>❌ Quit</translation>
    </message>
</context>
<context>
    <name>Texts</name>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>quillo::MainConsole</name>
    <message>
        <source>Quillo安全卫士 - 主控制台</source>
        <translation>Quillo Security Guard - Console</translation>
    </message>
    <message>
        <source>🛡️ Quillo安全卫士</source>
        <translation>🛡️ Quillo Security Guard</translation>
    </message>
    <message>
        <source>完整功能版 v2.0</source>
        <translation>Full edition v2.0</translation>
    </message>
    <message>
        <source>状态已刷新</source>
        <translation>Status refreshed</translation>
    </message>
</context>
</TS>
