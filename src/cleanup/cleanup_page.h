#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "logs_help/program_logs.h"
#include "platform/result.h"
#include "platform/trash.h"
#include "ui/page_services.h"

class QPlainTextEdit;
class QSpinBox;
class QVBoxLayout;

namespace quillo {

struct CleanupResult;
class CleanupSystem;
class SecuritySettings;

// What the application learns of each run, for the cleanup log; and what the trash holds,
// asked before and after an emptying to tell what it removed.
struct CleanupObserver {
  std::function<void(const CleanupLogRecord&)> on_run;
  std::function<TrashContents()> trash_contents;
};

// The most removed files the result area lists.
inline constexpr std::size_t REMOVED_SHOWN_MAX = 200;

// The cleanup page: the five cleanup actions, the day limit and the result area. It lives
// as long as the application object; its widgets only while it is shown.
class CleanupPage {
  Q_DECLARE_TR_FUNCTIONS(CleanupPage)

 public:
  CleanupPage(PageServices services, CleanupSystem& cleanup, const SecuritySettings& settings,
              CleanupObserver observer = {});

  void build(QVBoxLayout* page);
  void cleanup_temp_files();
  void cleanup_cache();
  void cleanup_logs();
  void cleanup_recycle_bin();
  void onekey_cleanup();
  void _perform_onekey_cleanup();

  // The day limit the page starts with: the setting, within the box's range.
  int configured_days() const;

  QPointer<QPlainTextEdit> cleanup_result_text;
  QPointer<QSpinBox> cleanup_days_box;

 private:
  using CategoryRun = std::function<Result<CleanupResult>(int days)>;
  void run_category(const char* category, const QString& first_line, const CategoryRun& run);
  void tell(CleanupLogRecord record) const;
  int cleanup_days() const;
  void clear_result();
  void write_line(const QString& line);
  // The targets a run refused to clean, so the user knows what was left alone and why.
  void write_refused_targets(const CleanupResult& record);
  void write_in_use(std::int64_t in_use);
  // The first REMOVED_SHOWN_MAX of the removed files, and how many more there were.
  void write_removed_files(std::int64_t deleted, const std::vector<RemovedFile>& removed);
  void note_cleanup_time();

  PageServices services_;
  CleanupSystem& cleanup_;
  const SecuritySettings& settings_;
  CleanupObserver observer_;
  QObject timers_;  // the context of a delayed run: it ends with the page object
  int days_ = 7;    // the box's value, kept for a one-key run that outlives the page
};

}  // namespace quillo
