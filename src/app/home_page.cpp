/*
 * Builds the home page from figures read at build time, and runs the signature update behind one
 * of its buttons. The update shows its dialog at once, pauses and reloads on a worker run, then
 * posts the result to the UI thread, which closes the dialog and shows a message. The other
 * buttons forward to actions the application supplies. The user may close the dialog before the
 * result arrives: the reload still counts, but no message follows.
 */
#include "app/home_page.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

#include "app/main_console.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "platform/qt/ui_dispatch.h"
#include "platform/size_text.h"
#include "protection/realtime_protection.h"
#include "quarantine/quarantine_system.h"
#include "ui/page_scaffold.h"
#include "ui/theme.h"
#include "ui/ui_texts.h"

namespace quillo {
namespace {

QWidget* make_card(const QString& title, const QString& value, const char* color) {
  QWidget* card = make_panel(color);
  card->setObjectName("home_card");
  // Only a minimum, so a longer value can widen its card.
  card->setMinimumSize(180, 100);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(10, 10, 10, 10);
  QLabel* title_label = make_label(title, color, 12);
  title_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_label);
  layout->addSpacing(5);
  QLabel* value_label = make_label(value, color, 18, true);
  value_label->setObjectName("card_value");
  value_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(value_label);
  return card;
}

// The counts in the interface's language, as the update dialog's message shows them.
QString shown_counts(const SignatureCounts& c) {
  // Each arg() fills the lowest numbered marker left, so the calls must stay in the order %1 to
  // %5, even where a translation places the markers differently.
  return QCoreApplication::translate("HomePage",
                                     "已加载: 病毒库 %1 条摘要、%2 个名称模式；特征文件 %3 个（%4 "
                                     "条摘要、%5 条YARA规则）")
      .arg(c.database_digests)
      .arg(c.patterns)
      .arg(c.feed_files)
      .arg(c.feed_digests)
      .arg(c.rules);
}

}  // namespace

// The untranslated twin of shown_counts(), built without Qt: same counts, same order, so the two
// need changing together.
std::string reloaded_text(const SignatureCounts& c) {
  return "已加载: 病毒库 " + std::to_string(c.database_digests) + " 条摘要、" +
         std::to_string(c.patterns) + " 个名称模式；特征文件 " + std::to_string(c.feed_files) +
         " 个（" + std::to_string(c.feed_digests) + " 条摘要、" + std::to_string(c.rules) +
         " 条YARA规则）";
}

// The vault and the protection are kept as references and must outlive the page.
HomePage::HomePage(PageServices services, HomeActions actions, const QuarantineSystem& vault,
                   const RealTimeProtection& protection)
    : services_(std::move(services)),
      actions_(std::move(actions)),
      vault_(vault),
      protection_(protection) {}

void HomePage::build(QVBoxLayout* page) {
  const std::int64_t vault_files = vault_.get_quarantine_info().total_files;
  // Titles are only marked for translation here and translated in the loop below; the values are
  // finished texts. They do not follow later changes until the page is built again.
  const struct {
    const char* title;
    QString value;
    const char* color;
  } cards[] = {
      {QT_TR_NOOP("🛡️ 防护状态"),
       protection_.is_monitoring() ? tr("已开启") : tr("已关闭"), theme::GREEN},
      {QT_TR_NOOP("🔍 今日扫描"), tr("%1次").arg(services_.stats.scans_today), theme::BLUE},
      {QT_TR_NOOP("⚠️ 发现威胁"), tr("%1个").arg(services_.stats.threats_found),
       theme::ORANGE},
      {QT_TR_NOOP("✅ 已处理"), tr("%1个").arg(services_.stats.threats_removed), theme::CYAN},
      {QT_TR_NOOP("📁 隔离文件"), tr("%1个").arg(vault_files), theme::PURPLE},
      {QT_TR_NOOP("🧹 清理空间"), to_qt(kb_text(services_.stats.total_cleaned)),
       theme::DEEP_ORANGE},
  };
  QWidget* grid_frame = make_panel(theme::BASE);
  auto* grid = new QGridLayout(grid_frame);
  grid->setContentsMargins(20, 10, 20, 10);
  grid->setSpacing(20);  // 10 px on every side of each card
  // Fills rows of three: card 4 goes to row 1, column 1. The bound must match the number of cards
  // in the table.
  for (int i = 0; i < 6; ++i) {
    grid->addWidget(make_card(tr(cards[i].title), cards[i].value, cards[i].color), i / 3, i % 3,
                    Qt::AlignCenter);
  }
  page->addWidget(grid_frame, 0, Qt::AlignHCenter);
  page->addSpacing(30);

  QWidget* actions = make_panel(theme::BASE);
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(20);
  // The first three actions are called unchecked, so the application must set them.
  const struct {
    const char* text;
    const char* color;
    std::function<void()> action;
  } buttons[] = {
      {QT_TR_NOOP("🔍 快速扫描"), theme::BLUE, [this] { actions_.quick_scan(); }},
      {QT_TR_NOOP("🧹 一键清理"), theme::ORANGE, [this] { actions_.onekey_cleanup(); }},
      {QT_TR_NOOP("📊 系统诊断"), theme::GREEN, [this] { actions_.system_diagnosis(); }},
      {QT_TR_NOOP("🔄 更新病毒库"), theme::PURPLE, [this] { update_virus_db(); }},
  };
  for (const auto& b : buttons) {
    QPushButton* button = make_action_button(tr(b.text), b.color, 30, 15);
    button->setFont(theme::font(12));
    // The button is the connection's context and holds a copy of the action; the page captured in
    // it must outlive the button.
    QObject::connect(button, &QPushButton::clicked, button, b.action);
    row->addWidget(button);
  }
  page->addWidget(actions, 0, Qt::AlignHCenter);
  page->addStretch(1);
}

// Every call opens a dialog of its own and returns it while its worker run is still pausing. The
// dialog deletes itself when closed, so a caller that keeps the pointer needs a guarded one.
QDialog* HomePage::update_virus_db() {
  QWidget* owner = services_.dialog_parent();
  // The fallback is called unchecked, so it must be set for the time when the console is closed.
  if (!owner) owner = actions_.fallback_parent();
  auto* dialog = new QDialog(owner);
  dialog->setWindowTitle(tr("更新病毒库"));
  dialog->resize(400, 200);
  dialog->setModal(false);
  dialog->setAttribute(Qt::WA_DeleteOnClose, true);
  dialog->setStyleSheet(QStringLiteral("QDialog { background-color: %1; }").arg(theme::BAR));
  auto* layout = new QVBoxLayout(dialog);
  layout->addSpacing(20);
  QLabel* title = make_label(tr("🔄 更新病毒库"), theme::BAR, 14, true);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addSpacing(20);
  QLabel* status = make_label(tr("正在连接更新服务器..."), theme::BAR);
  status->setAlignment(Qt::AlignCenter);
  layout->addWidget(status);
  layout->addSpacing(10);
  auto* progress = new QProgressBar;
  progress->setFixedWidth(200);
  progress->setRange(0, 0);  // indeterminate, moving at once
  progress->setTextVisible(false);
  layout->addWidget(progress, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  dialog->show();

  // Turns null when the dialog is deleted, which is how the completion learns that the user closed
  // it.
  QPointer<QDialog> shown = dialog;
  // The argument has three states: empty when no reload function was given, an error when the
  // reload failed, or the counts it loaded.
  const auto completion = [this, shown](std::optional<Result<SignatureCounts>> reloaded) {
    // Comes before the dialog check, so the application hears of new signatures even when the
    // dialog is gone.
    if (reloaded && reloaded->ok() && actions_.signatures_reloaded) actions_.signatures_reloaded();
    if (!shown) return;  // closed by the user meanwhile
    if (auto* bar = shown->findChild<QProgressBar*>()) bar->setRange(0, 1);
    shown->close();
    if (reloaded && !reloaded->ok()) {
      services_.error(texts::tr(texts::TITLE_ERROR),
                      tr("病毒库更新失败: %1（继续使用原有病毒库）").arg(to_qt(reloaded->error())));
      return;
    }
    QString message = tr("病毒库已是最新版本");
    if (reloaded) message += "\n" + shown_counts(reloaded->value());
    services_.info(texts::tr(texts::TITLE_SUCCESS), message);
  };
  (void)update_worker_.start(
      [pause = update_pause, reload = actions_.reload_signatures, completion](Worker::Run& run) {
        // A pause cut short ends the run before anything is loaded.
        if (!run.pause_for(pause)) return;
        std::optional<Result<SignatureCounts>> reloaded;
        // Runs on the worker thread, so a slow load does not freeze the window.
        if (reload) reloaded = reload();
        // A stop that arrives during the reload leaves its result unreported.
        if (run.stop_requested()) return;
        // Widgets may be touched only on the UI thread, so the completion is posted there instead
        // of being called here.
        post_to_ui([completion, reloaded = std::move(reloaded)] { completion(reloaded); });
      });
  return dialog;
}

}  // namespace quillo
