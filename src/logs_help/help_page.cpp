/*
 * Builds the usage guide and three link buttons on a page layout. build() asks guide_text() for
 * the whole guide as one string, puts it in a scrolling panel, and hands the link strings to the
 * shell when a button is clicked. The guide and link functions are static and hold no state, so
 * they can be called without a page. The addresses come from two macros that the build may define;
 * the values here are fallbacks.
 */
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
// Has to be a string literal, since QStringLiteral works on the literal itself. documentation()
// appends "/docs", so a value ending in a slash would give a double slash.
#define QUILLO_WEBSITE "https://www.example.com"
#endif
#ifndef QUILLO_SUPPORT_MAIL
// A bare address without a scheme; support_mail_link() puts "mailto:" in front.
#define QUILLO_SUPPORT_MAIL "support@example.com"
#endif

namespace quillo {

HelpPage::HelpPage(PageServices services) : services_(std::move(services)) {}

QString HelpPage::website() { return QStringLiteral(QUILLO_WEBSITE); }
QString HelpPage::documentation() { return website() + "/docs"; }
QString HelpPage::support_mail_link() { return "mailto:" + QStringLiteral(QUILLO_SUPPORT_MAIL); }

QString HelpPage::guide_text() {
  // Chosen on the first call and kept for the life of the program. QT_TR_NOOP only marks the text
  // for extraction and returns it unchanged, so the translation happens later, in the loop below.
  static const char* const YARA_LINE =
      yara_available()
          ? QT_TR_NOOP(
                "• *.yar、*.yara：YARA 规则，每个文件单独编译，无法编译的文件会被跳过并说明原因")
          : QT_TR_NOOP("• *.yar、*.yara：YARA 规则（此版本不支持，规则文件会被跳过并说明原因）");
  // One entry is one line of the guide, and "" is a blank line. Neighbouring literals without a
  // comma join into one entry, as the CPU limit entry does on purpose; a comma lost between two
  // entries would merge them in the same way.
  static const char* const LINES[] = {
      "",
      QT_TR_NOOP("🛡️ Quillo安全卫士 - 使用指南"),
      "",
      QT_TR_NOOP("🔍 病毒扫描："),
      QT_TR_NOOP("• 快速扫描：扫描常用位置"),
      QT_TR_NOOP("• 全盘扫描：扫描所有硬盘分区"),
      QT_TR_NOOP("• 自定义扫描：选择特定文件夹扫描"),
      "",
      QT_TR_NOOP("🛡️ 实时防护："),
      QT_TR_NOOP("• 文件监控：监控文件的创建和修改"),
      QT_TR_NOOP("• 自动隔离：发现威胁时自动隔离"),
      QT_TR_NOOP("• USB防护：监控USB设备"),
      "",
      QT_TR_NOOP("🧹 清理优化："),
      QT_TR_NOOP("• 临时文件清理"),
      QT_TR_NOOP("• 缓存清理"),
      QT_TR_NOOP("• 日志清理"),
      QT_TR_NOOP("• 一键清理"),
      "",
      QT_TR_NOOP("📊 系统监控："),
      QT_TR_NOOP("• CPU、内存使用率监控"),
      QT_TR_NOOP("• 磁盘空间监控"),
      QT_TR_NOOP("• 进程管理"),
      QT_TR_NOOP("• 网络监控"),
      "",
      QT_TR_NOOP("📁 隔离区："),
      QT_TR_NOOP("• 查看隔离的威胁文件"),
      QT_TR_NOOP("• 恢复误判的文件"),
      QT_TR_NOOP("• 永久删除威胁文件"),
      "",
      QT_TR_NOOP("⚙️ 设置："),
      QT_TR_NOOP("• 常规设置：主题、语言等"),
      QT_TR_NOOP("• 防护设置：防护级别、监控选项"),
      QT_TR_NOOP("• 扫描设置：灵敏度、定时扫描"),
      QT_TR_NOOP("• 清理设置：自动清理选项"),
      QT_TR_NOOP("• 高级设置：排除项、日志等"),
      QT_TR_NOOP("• 排除项：列出的文件夹或文件（连同其下的一切）不被扫描、实时防护和清理触及"),
      QT_TR_NOOP("• 启发式扫描关闭时，只按已知病毒的摘要、哈希列表和 YARA 规则判断"),
      QT_TR_NOOP("• CPU使用上限：扫描最多占用整台机器处理能力的这一比例（分给各扫描线程），"
                 "实时防护最多占用一个处理器核心的这一比例"),
      "",
      QT_TR_NOOP("🦠 病毒库与特征文件："),
      QT_TR_NOOP(
          "• 哈希列表和 YARA 规则放在数据文件夹（用户主文件夹下的 .quillosecurity）的 signatures "
          "文件夹中"),
      QT_TR_NOOP(
          "• *.hdb：每行 MD5:大小:名称；*.hsb：每行 SHA256 或 SHA1:大小:名称（大小为字节数，* "
          "表示任意）"),
      QT_TR_NOOP("• *.txt：每行一个 MD5、SHA1 或 SHA256 摘要，# 之后为注释，以文件名为病毒名"),
      YARA_LINE,
      QT_TR_NOOP("• 放入或修改后点击主页的“🔄 更新病毒库”即可载入，无需重启"),
      QT_TR_NOOP("• 压缩包按内容识别，其中的文件只在内存中检查，不会解压到磁盘；上限见扫描设置"),
      QT_TR_NOOP(
          "• 命令行扫描：quillo-scan [--json] [--no-archives] 路径...（发现威胁时退出状态为 1）"),
      "",
      QT_TR_NOOP("📋 日志："),
      QT_TR_NOOP("• 查看各种操作日志"),
      QT_TR_NOOP("• 导出日志文件"),
      QT_TR_NOOP("• 清除历史日志"),
      "",
      QT_TR_NOOP("如有问题，请联系支持团队或查看在线文档。"),
      "        ",
  };
  QStringList lines;
  // Looks each line up at call time, so the text follows the translator installed when the page is
  // built.
  for (const char* line : LINES) lines << tr(line);
  return lines.join('\n');
}

void HelpPage::build(QVBoxLayout* page) {
  QWidget* frame = make_panel(theme::SECTION);
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(20, 10, 20, 10);
  QLabel* guide = make_label(guide_text(), theme::SECTION, 11);
  // Lets the label be found with findChild.
  guide->setObjectName("help_guide");
  guide->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  guide->setWordWrap(true);  // the scroll area is as wide as the content area
  frame_layout->addWidget(guide, 1, Qt::AlignLeft);
  // The guide is taller than the console: it scrolls inside the content area.
  auto* inset = new QHBoxLayout;
  inset->setContentsMargins(40, 0, 40, 0);
  inset->addWidget(make_scroller(frame));
  // Stretch 1 gives the guide the spare height, while the button panel below keeps its own.
  page->addLayout(inset, 1);
  page->addSpacing(20);

  QWidget* support = make_panel(theme::BASE);
  auto* support_row = new QHBoxLayout(support);
  support_row->setContentsMargins(0, 20, 0, 20);
  support_row->setSpacing(20);
  // The click handlers run after build() has returned. They refer to the Shell object itself,
  // which must therefore outlive the buttons; the link functions are static, so no handler needs
  // `this`.
  Shell& shell = services_.shell;
  add_action_buttons(
      support_row,
      {{tr("🌐 访问官网"), theme::BLUE, [&shell] { shell.open_url(website()); }},
       {tr("📖 查看文档"), theme::GREEN, [&shell] { shell.open_url(documentation()); }},
       {tr("📧 联系我们"), theme::ORANGE, [&shell] { shell.open_url(support_mail_link()); }}});
  page->addWidget(support, 0, Qt::AlignHCenter);
}

}  // namespace quillo
