/*
 * Lays out the cleanup page and runs the cleanups its buttons ask for, on the calling thread. A
 * run clears the result area, calls the engine with the day limit, hands a record to the observer,
 * writes the outcome line by line and updates the shared counters. The widget pointers turn null
 * when the page is taken down, so a run can finish without them: its text is dropped, while the
 * record and the counters are still kept.
 */
#include "cleanup/cleanup_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "cleanup/cleanup_system.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "platform/size_text.h"
#include "platform/time_format.h"
#include "settings/security_settings.h"
#include "ui/engine_texts.h"
#include "ui/page_scaffold.h"
#include "ui/theme.h"
#include "ui/ui_texts.h"

namespace quillo {
namespace {

// The cleanup log's name for a one-key run that failed as a whole.
constexpr const char* CLEANUP_ONEKEY = "onekey_cleanup";

// The engine's names of the categories, in the interface's language.
constexpr const char* CATEGORY_WORDS[] = {
    QT_TRANSLATE_NOOP("CleanupPage", "临时文件"), QT_TRANSLATE_NOOP("CleanupPage", "缓存文件"),
    QT_TRANSLATE_NOOP("CleanupPage", "日志文件"), QT_TRANSLATE_NOOP("CleanupPage", "回收站")};

// Goes through the engine's own name for the category, which doubles as the translation key. A
// name that is not in the table comes back untranslated.
QString category_word(std::string_view category) {
  const std::string name(cleanup_category_name(category));
  for (const char* word : CATEGORY_WORDS) {
    if (name == word) return QCoreApplication::translate("CleanupPage", word);
  }
  return to_qt(name);
}

// As cleanup_summary_line words it, in the interface's language.
QString summary_line(const QString& name, std::int64_t deleted, std::int64_t bytes) {
  return QCoreApplication::translate("CleanupPage", "%1: 删除%2个文件，释放%3")
      .arg(name)
      .arg(deleted)
      .arg(to_qt(kb_text(bytes)));
}

}  // namespace

// The engine and the settings are held by reference, so both must outlive the page.
CleanupPage::CleanupPage(PageServices services, CleanupSystem& cleanup,
                         const SecuritySettings& settings, CleanupObserver observer)
    : services_(std::move(services)),
      cleanup_(cleanup),
      settings_(settings),
      observer_(std::move(observer)) {}

int CleanupPage::configured_days() const { return settings_.get_int(settings::CLEAN_DAYS); }

void CleanupPage::build(QVBoxLayout* page) {
  // Each build starts from the setting again, dropping a value typed on an earlier visit.
  days_ = configured_days();

  QWidget* options = make_panel(theme::SECTION);
  auto* options_layout = new QVBoxLayout(options);
  options_layout->setContentsMargins(20, 20, 20, 20);
  QLabel* lead = make_label(tr("选择清理类型:"), theme::SECTION, 14);
  lead->setAlignment(Qt::AlignLeft);
  options_layout->addWidget(lead);
  options_layout->addSpacing(10);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 10, 0, 10);
  buttons->setSpacing(10);  // 5 px around each button
  add_action_buttons(
      buttons,
      {{tr("🗑️ 清理临时文件"), theme::BLUE, [this] { cleanup_temp_files(); }},
       {tr("🗂️ 清理缓存"), theme::ORANGE, [this] { cleanup_cache(); }},
       {tr("📋 清理日志"), theme::GREEN, [this] { cleanup_logs(); }},
       {tr("🚮 清空回收站"), theme::PURPLE, [this] { cleanup_recycle_bin(); }},
       {tr("⚡ 一键清理"), theme::DEEP_ORANGE, [this] { onekey_cleanup(); }}},
      20);
  buttons->addStretch(1);
  options_layout->addLayout(buttons);

  QWidget* settings_box = make_panel(theme::BAR);
  auto* settings_layout = new QVBoxLayout(settings_box);
  settings_layout->setContentsMargins(20, 20, 20, 20);
  QLabel* settings_label = make_label(tr("清理设置:"), theme::BAR, 12);
  settings_label->setAlignment(Qt::AlignLeft);
  settings_layout->addWidget(settings_label);
  auto* days_row = new QHBoxLayout;
  days_row->addWidget(make_label(tr("清理超过"), theme::BAR));
  cleanup_days_box = new QSpinBox;
  // The range goes first because setValue clamps to the range in force, and a fresh box allows
  // only 0 to 99.
  cleanup_days_box->setRange(settings::CLEAN_DAYS.range.low, settings::CLEAN_DAYS.range.high);
  cleanup_days_box->setValue(days_);
  cleanup_days_box->setStyleSheet(theme::colors_style(theme::FIELD));
  // Room for five digits plus 30 px for the frame and the arrows.
  cleanup_days_box->setFixedWidth(
      QFontMetrics(cleanup_days_box->font()).horizontalAdvance('0') * 5 + 30);
  // With the box as context, the connection ends when the box is destroyed. The copy in days_
  // remains for a run that starts later.
  QObject::connect(cleanup_days_box, &QSpinBox::valueChanged, cleanup_days_box,
                   [this](int value) { days_ = value; });
  days_row->addWidget(cleanup_days_box);
  days_row->addWidget(make_label(tr("天的文件"), theme::BAR));
  days_row->addStretch(1);
  settings_layout->addLayout(days_row);
  options_layout->addSpacing(20);
  options_layout->addWidget(settings_box);
  options_layout->addSpacing(20);
  page->addWidget(options);
  page->addSpacing(20);

  cleanup_result_text = make_text_area(3);
  add_text_section(page, tr("清理结果"))->addWidget(cleanup_result_text, 1);

  // These lines need the text area created just above; the next cleanup clears them.
  write_line(tr("历史清理记录:"));
  write_line(tr("• 总共清理空间: %1 KB").arg(to_qt(kb_number(services_.stats.total_cleaned))));
  write_line(
      tr("• 上次清理: %1")
          .arg(services_.stats.last_cleanup ? to_qt(*services_.stats.last_cleanup) : tr("无")));
}

// The box counts while it exists; after that, the last value it reported.
int CleanupPage::cleanup_days() const {
  return cleanup_days_box ? cleanup_days_box->value() : days_;
}

void CleanupPage::clear_result() {
  if (cleanup_result_text) cleanup_result_text->clear();
}

void CleanupPage::write_line(const QString& line) {
  if (!cleanup_result_text) return;
  // insertPlainText writes at the cursor, which the user may have moved by clicking into the text,
  // so it goes to the end first.
  cleanup_result_text->moveCursor(QTextCursor::End);
  cleanup_result_text->insertPlainText(line + "\n");
}

void CleanupPage::write_refused_targets(const CleanupResult& record) {
  // Only these: a line per file that could not be removed would bury the result.
  for (const std::string& line : record.errors) {
    if (CleanupSystem::is_refused_target_line(line)) write_line(to_qt(line));
  }
}

void CleanupPage::write_in_use(std::int64_t in_use) {
  if (in_use > 0) write_line(tr("正在使用，已跳过: %1个").arg(in_use));
}

// Takes the count apart from the list because the list may be cut short. With 250 deleted and 200
// or more listed, 200 lines appear and the last line speaks of 50 more; with 200 deleted, that
// line is left out.
void CleanupPage::write_removed_files(std::int64_t deleted,
                                      const std::vector<RemovedFile>& removed) {
  if (removed.empty()) return;
  write_line(tr("已删除的文件:"));
  const std::size_t shown = std::min(removed.size(), REMOVED_SHOWN_MAX);
  for (std::size_t i = 0; i < shown; ++i) {
    write_line(tr("  %1 (%2 字节)").arg(path_for_display(removed[i].path)).arg(removed[i].bytes));
  }
  const std::int64_t rest = deleted - static_cast<std::int64_t>(shown);
  if (rest <= 0) return;
  // The whole list is in the cleanup log, when there is one.
  write_line(settings_.get_flag(settings::ENABLE_LOGGING)
                 ? tr("……另有%1个文件，完整列表见 cleanup.log").arg(rest)
                 : tr("……另有%1个文件").arg(rest));
}

void CleanupPage::note_cleanup_time() {
  services_.stats.last_cleanup = format_local_time(system_now(), DISPLAY_TIME_FORMAT);
}

void CleanupPage::tell(CleanupLogRecord record) const {
  if (observer_.on_run) observer_.on_run(record);
}

// Shared course of the single-category runs. The observer hears of a failure as well as a success,
// but a failed run returns before the counters and the last cleanup time are touched.
void CleanupPage::run_category(const char* category, const QString& first_line,
                               const CategoryRun& run) {
  clear_result();
  write_line(first_line);
  const Result<CleanupResult> result = run(cleanup_days());
  if (!result) {
    write_line(tr("清理失败: %1").arg(to_qt(result.error())));
    // The record keeps fixed wording, while the page shows the translated one.
    tell(failed_run_record(category, "清理失败: " + result.error()));
    return;
  }
  const CleanupResult& r = result.value();
  tell(run_record(category, r));
  write_line(tr("清理完成！"));
  write_line(tr("删除文件: %1个").arg(r.deleted));
  write_line(tr("释放空间: %1").arg(to_qt(kb_text(r.space_freed))));
  write_line(tr("耗时: %1秒").arg(QString::number(r.cleanup_time, 'f', 1)));
  write_in_use(r.in_use);
  write_refused_targets(r);
  write_removed_files(r.deleted, r.removed);
  // Summed in bytes; build converts the total to KB when it shows it.
  services_.stats.total_cleaned += r.space_freed;
  note_cleanup_time();
}

void CleanupPage::cleanup_temp_files() {
  run_category(CLEANUP_TEMP, tr("正在清理临时文件..."),
               [this](int days) { return cleanup_.cleanup_temp_files(days); });
}

void CleanupPage::cleanup_cache() {
  run_category(CLEANUP_CACHE, tr("正在清理缓存..."),
               [this](int days) { return cleanup_.cleanup_cache(days); });
}

void CleanupPage::cleanup_logs() {
  run_category(CLEANUP_LOGS, tr("正在清理日志..."),
               [this](int days) { return cleanup_.cleanup_logs(days); });
}

// Asks first, and a refusal leaves the result area as it was. It does not go through run_category,
// since the engine returns only success and a message here, with no counts and no day limit.
void CleanupPage::cleanup_recycle_bin() {
  if (!services_.ask(texts::tr(texts::TITLE_CONFIRM), tr("确定要清空回收站吗？"))) {
    return;
  }
  clear_result();
  write_line(tr("正在清空回收站..."));
  const TrashContents before =
      observer_.trash_contents ? observer_.trash_contents() : TrashContents{};
  const OpResult result = cleanup_.cleanup_recycle_bin();
  // Counting again shows what the emptying removed: 12 files before and 2 after are recorded as 10
  // removed and 2 failures. Without the hook both counts are alike, so the record shows nothing
  // removed.
  const TrashContents after =
      observer_.trash_contents ? observer_.trash_contents() : TrashContents{};
  tell(trash_emptying_record(before, after, result));
  write_line(engine_text(result.message));
  if (result.success) note_cleanup_time();
}

// Switches to the cleanup page first, so that a call from another page finds a result area to
// write to; the run follows half a second later.
void CleanupPage::onekey_cleanup() {
  services_.show_page(PageId::cleanup);
  // On the page's own object, so the run happens even when the page is left meanwhile.
  QTimer::singleShot(500, &timers_, [this] { _perform_onekey_cleanup(); });
}

void CleanupPage::_perform_onekey_cleanup() {
  clear_result();
  write_line(tr("开始一键清理..."));
  // The day limit is read now, not at the click, so a change made during the delay counts.
  const FullCleanupResult full = cleanup_.full_cleanup(cleanup_days());
  // Comes before the success check: when one category fails, the other may have finished, and its
  // removals still belong in the log.
  for (const auto& [category, record] : full.results) {
    if (record) tell(run_record(category, *record));
  }
  if (!full.success) {
    write_line(tr("清理失败: %1").arg(engine_text(full.message)));
    tell(failed_run_record(CLEANUP_ONEKEY, "清理失败: " + full.message));
    return;
  }
  write_line(tr("一键清理完成！"));
  write_line("");
  std::int64_t total_deleted = 0;
  std::int64_t total_bytes = 0;
  std::int64_t total_in_use = 0;
  std::vector<RemovedFile> removed;
  for (const auto& [category, record] : full.results) {
    // The engine's full run fills only the temporary files and the cache; the log and recycle bin
    // entries stay empty and are passed over.
    if (!record) continue;
    write_line(summary_line(category_word(category), record->deleted, record->space_freed));
    write_refused_targets(*record);
    total_deleted += record->deleted;
    total_bytes += record->space_freed;
    total_in_use += record->in_use;
    for (const RemovedFile& file : record->removed) {
      // One limit covers all categories together: after 150 temporary files, only 50 cache files
      // are still taken. The totals above count every file, so write_removed_files can still tell
      // how many are not listed.
      if (removed.size() == REMOVED_SHOWN_MAX) break;
      removed.push_back(file);
    }
  }
  write_line("");
  write_line(summary_line(tr("总计"), total_deleted, total_bytes));
  write_in_use(total_in_use);
  write_removed_files(total_deleted, removed);
  services_.stats.total_cleaned += total_bytes;
  note_cleanup_time();
}

}  // namespace quillo
