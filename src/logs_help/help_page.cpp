#include "logs_help/help_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "platform/qt/shell.h"
#include "scan/yara_rules.h"
#include "ui/page_scaffold.h"
#include "ui/page_services.h"
#include "ui/theme.h"

#ifndef QUILLO_WEBSITE
#define QUILLO_WEBSITE "https://www.example.com"
#endif
#ifndef QUILLO_SUPPORT_MAIL
#define QUILLO_SUPPORT_MAIL "support@example.com"
#endif

namespace quillo {

HelpPage::HelpPage(PageServices services) : services_(std::move(services)) {}

QString HelpPage::website() { return QStringLiteral(QUILLO_WEBSITE); }
QString HelpPage::documentation() { return website() + "/docs"; }
QString HelpPage::support_mail_link() { return "mailto:" + QStringLiteral(QUILLO_SUPPORT_MAIL); }

QString HelpPage::guide_text() {
  static const char* const YARA_LINE =
      yara_available()
          ? "• *.yar、*.yara：YARA 规则，每个文件单独编译，无法编译的文件会被跳过并说明原因"
          : "• *.yar、*.yara：YARA 规则（此版本不支持，规则文件会被跳过并说明原因）";
  static const char* const LINES[] = {
      "",
      "🛡️ Quillo安全卫士 - 使用指南",
      "",
      "🔍 病毒扫描：",
      "• 快速扫描：扫描常用位置",
      "• 全盘扫描：扫描所有硬盘分区",
      "• 自定义扫描：选择特定文件夹扫描",
      "",
      "🛡️ 实时防护：",
      "• 文件监控：监控文件的创建和修改",
      "• 自动隔离：发现威胁时自动隔离",
      "• USB防护：监控USB设备",
      "",
      "🧹 清理优化：",
      "• 临时文件清理",
      "• 缓存清理",
      "• 日志清理",
      "• 一键清理",
      "",
      "📊 系统监控：",
      "• CPU、内存使用率监控",
      "• 磁盘空间监控",
      "• 进程管理",
      "• 网络监控",
      "",
      "📁 隔离区：",
      "• 查看隔离的威胁文件",
      "• 恢复误判的文件",
      "• 永久删除威胁文件",
      "",
      "⚙️ 设置：",
      "• 常规设置：主题、语言等",
      "• 防护设置：防护级别、监控选项",
      "• 扫描设置：灵敏度、定时扫描",
      "• 清理设置：自动清理选项",
      "• 高级设置：排除项、日志等",
      "• 排除项：列出的文件夹或文件（连同其下的一切）不被扫描、实时防护和清理触及",
      "• 启发式扫描关闭时，只按已知病毒的摘要、哈希列表和 YARA 规则判断",
      "• CPU使用上限：扫描最多占用整台机器处理能力的这一比例（分给各扫描线程），"
      "实时防护最多占用一个处理器核心的这一比例",
      "",
      "🦠 病毒库与特征文件：",
      "• 哈希列表和 YARA 规则放在数据文件夹（用户主文件夹下的 .quillosecurity）的 signatures "
      "文件夹中",
      "• *.hdb：每行 MD5:大小:名称；*.hsb：每行 SHA256 或 SHA1:大小:名称（大小为字节数，* "
      "表示任意）",
      "• *.txt：每行一个 MD5、SHA1 或 SHA256 摘要，# 之后为注释，以文件名为病毒名",
      YARA_LINE,
      "• 放入或修改后点击主页的“🔄 更新病毒库”即可载入，无需重启",
      "• 压缩包按内容识别，其中的文件只在内存中检查，不会解压到磁盘；上限见扫描设置",
      "• 命令行扫描：quillo-scan [--json] [--no-archives] 路径...（发现威胁时退出状态为 1）",
      "",
      "📋 日志：",
      "• 查看各种操作日志",
      "• 导出日志文件",
      "• 清除历史日志",
      "",
      "如有问题，请联系支持团队或查看在线文档。",
      "        ",
  };
  QStringList lines;
  for (const char* line : LINES) lines << QString::fromUtf8(line);
  return lines.join('\n');
}

void HelpPage::build(QVBoxLayout* page) {
  QWidget* frame = make_panel(theme::SECTION);
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(20, 10, 20, 10);
  QLabel* guide = make_label(guide_text(), theme::SECTION, 11);
  guide->setObjectName("help_guide");
  guide->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  guide->setWordWrap(true);  // the scroll area is as wide as the content area
  frame_layout->addWidget(guide, 1, Qt::AlignLeft);
  // The guide is taller than the console: it scrolls inside the content area.
  auto* inset = new QHBoxLayout;
  inset->setContentsMargins(40, 0, 40, 0);
  inset->addWidget(make_scroller(frame));
  page->addLayout(inset, 1);
  page->addSpacing(20);

  QWidget* support = make_panel(theme::BASE);
  auto* support_row = new QHBoxLayout(support);
  support_row->setContentsMargins(0, 20, 0, 20);
  support_row->setSpacing(20);
  Shell& shell = services_.shell;
  add_action_buttons(
      support_row,
      {{"🌐 访问官网", theme::BLUE, [&shell] { shell.open_url(website()); }},
       {"📖 查看文档", theme::GREEN, [&shell] { shell.open_url(documentation()); }},
       {"📧 联系我们", theme::ORANGE, [&shell] { shell.open_url(support_mail_link()); }}});
  page->addWidget(support, 0, Qt::AlignHCenter);
}

}  // namespace quillo
