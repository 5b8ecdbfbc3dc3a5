/*
 * Builds the scan page, starts scans through the engine and shows what they find. A button handler
 * asks the engine for a scan and hands it a callback; on_scan_completed() later takes the results
 * into current_scan_results, which display_scan_results() copies to the table's model while the
 * page is shown. Threats with a signature verdict may also go to automatic quarantine, whose
 * outcomes come back later and are matched to the rows by path. Scans outlast the widgets, so
 * handlers that run late check the widget pointers for null before touching them.
 */
#include "scan/scan_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/fs_ops.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "platform/qt/shell.h"
#include "quarantine/auto_quarantine.h"
#include "quarantine/quarantine_system.h"
#include "scan/custom_scan_dialog.h"
#include "scan/scan_engine.h"
#include "scan/scan_results_model.h"
#include "ui/engine_texts.h"
#include "ui/page_scaffold.h"
#include "ui/page_services.h"
#include "ui/theme.h"
#include "ui/ui_texts.h"

namespace quillo {
namespace {

// Replaces SCAN_STATUS_PENDING in a row once its file is put away; auto_quarantined() changes
// pending rows only, so a row marked with this is not matched again.
constexpr const char* STATUS_QUARANTINED = "已隔离";

// The row has no parent yet: the caller must add it to a layout, which then owns it.
QHBoxLayout* padded_row(int vertical) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(10, vertical, 10, vertical);
  row->setSpacing(10);
  return row;
}

}  // namespace

// The engine cannot be copied, so the page keeps a reference: the engine must outlive it.
ScanPage::ScanPage(PageServices services, ScanEngine& scan_engine, QuarantineSystem& vault)
    : services_(std::move(services)), scan_engine_(scan_engine), vault_(vault) {}

// Widgets and inner layouts are made without a parent and get one when added to a layout that
// belongs to a widget. The click handlers capture the page itself, so it must outlive its buttons.
void ScanPage::build(QVBoxLayout* page) {
  // Options panel.
  QWidget* options = make_panel(theme::BAR);
  auto* options_layout = new QVBoxLayout(options);
  options_layout->setContentsMargins(0, 0, 0, 10);

  auto* type_row = padded_row(10);
  type_row->addWidget(make_label(tr("扫描类型:"), theme::BAR, 12));
  type_row->addStretch(1);
  add_action_buttons(type_row,
                     {{tr("🔍 快速扫描"), theme::BLUE, [this] { quick_scan(); }},
                      {tr("💿 全盘扫描"), theme::ORANGE, [this] { full_scan(); }},
                      {tr("📂 自定义扫描"), theme::GREEN, [this] { custom_scan_dialog(); }}},
                     20);
  options_layout->addLayout(type_row);

  auto* path_row = padded_row(10);
  path_row->addWidget(make_label(tr("自定义路径:"), theme::BAR));
  custom_scan_path = new QLineEdit;
  custom_scan_path->setStyleSheet(theme::colors_style(theme::FIELD));
  // Measured in characters of the field's font, so about 50 of them fit whatever the font size.
  custom_scan_path->setMinimumWidth(custom_scan_path->fontMetrics().averageCharWidth() * 50);
  path_row->addWidget(custom_scan_path);
  QPushButton* browse = make_action_button(tr("浏览"), theme::PURPLE);
  // The button is also the connection's context, so the handler is dropped with it.
  QObject::connect(browse, &QPushButton::clicked, browse, [this] { browse_scan_path(); });
  path_row->addWidget(browse);
  path_row->addStretch(1);
  options_layout->addLayout(path_row);

  scan_progress = new QProgressBar;
  // Two values are used: 0 when a scan starts or the results are cleared, 100 when a scan's
  // callback arrives.
  scan_progress->setRange(0, 100);
  scan_progress->setValue(0);
  scan_progress->setFixedWidth(400);
  scan_progress->setTextVisible(false);
  options_layout->addSpacing(20);
  options_layout->addWidget(scan_progress, 0, Qt::AlignHCenter);
  options_layout->addSpacing(20);
  scan_status_label = make_label(texts::tr(texts::STATUS_READY), theme::BAR);
  scan_status_label->setAlignment(Qt::AlignCenter);
  options_layout->addWidget(scan_status_label);

  auto* options_margin = new QHBoxLayout;
  options_margin->setContentsMargins(20, 0, 20, 0);
  options_margin->addWidget(options);
  page->addLayout(options_margin);
  page->addSpacing(20);

  // Results section.
  QWidget* results = make_panel(theme::SECTION);
  auto* results_layout = new QVBoxLayout(results);
  results_layout->setContentsMargins(0, 0, 0, 0);
  scan_tree = new QTableView;
  // setModel() does not take ownership; the view as parent is what deletes the model.
  auto* model = new ScanResultsModel(scan_tree);
  scan_tree->setModel(model);
  // selected_rows() depends on this: Qt's selectedRows() reports a row only when all its columns
  // are selected.
  scan_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  scan_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  scan_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scan_tree->verticalHeader()->setVisible(false);
  scan_tree->setStyleSheet(table_style("QTableView"));
  // Pixels, 900 in all. They must be set after setModel(), because the header has no sections to
  // resize before that.
  const int widths[] = {150, 300, 150, 150, 150};
  for (int c = 0; c < 5; ++c) scan_tree->setColumnWidth(c, widths[c]);
  // Fifteen rows where the window is tall enough; the table shrinks with the window.
  scan_tree->setMinimumHeight(120);
  QObject::connect(scan_tree, &QTableView::doubleClicked, scan_tree,
                   [this](const QModelIndex& index) { show_details(index.row()); });
  results_layout->addWidget(scan_tree);
  auto* results_margin = new QHBoxLayout;
  results_margin->setContentsMargins(20, 0, 20, 0);
  results_margin->addWidget(results);
  // The stretch of 1 gives the results the page's spare height; the panels above and below keep
  // their own.
  page->addLayout(results_margin, 1);
  page->addSpacing(20);

  // Action row.
  QWidget* actions = make_panel(theme::BASE);
  auto* action_row = new QHBoxLayout(actions);
  action_row->setContentsMargins(0, 10, 0, 10);
  add_action_buttons(
      action_row,
      {{tr("🛑 停止扫描"), theme::RED, [this] { stop_scan(); }},
       {tr("🗑️ 隔离选中"), theme::ORANGE, [this] { quarantine_selected(); }},
       {tr("🗂️ 打开所在目录"), theme::BLUE, [this] { open_selected_file(); }},
       {tr("ℹ️ 详情"), theme::BLUE, [this] { show_selected_details(); }},
       {tr("🔄 清除结果"), theme::PURPLE, [this] { clear_scan_results(); }}});
  page->addWidget(actions, 0, Qt::AlignHCenter);
}

// Null while there is no table. The cast is unchecked and relies on build() giving the table no
// other type of model.
ScanResultsModel* ScanPage::model() const {
  return scan_tree ? static_cast<ScanResultsModel*>(scan_tree->model()) : nullptr;
}

// The callback touches widgets, so the engine's `deliver` option must bring it to the UI thread;
// the engine's default would run it on the worker. The engine's shutdown() may also run it, on its
// caller's thread, so the page must still exist then.
ScanCallback ScanPage::scan_callback() {
  return [this](std::vector<ScanResultEntry> results, ScanStats stats) {
    on_scan_completed(std::move(results), stats);
  };
}

// Runs for a stopped scan too, with the threats found up to the stop. Candidates copy the path and
// the verdict, because `results` is moved away further down. The outcomes must come back after
// that move, since auto_quarantined() looks for their rows in current_scan_results.
void ScanPage::on_scan_completed(std::vector<ScanResultEntry> results, ScanStats stats) {
  // Both hooks are optional: with either one unset, nothing is quarantined automatically.
  if (auto_quarantine_on && auto_quarantine_on() && submit_auto_quarantine) {
    std::vector<AutoQuarantineCandidate> candidates;
    for (const ScanResultEntry& entry : results) {
      if (entry.status == SCAN_STATUS_PENDING && is_signature_verdict(entry.threat)) {
        candidates.push_back({entry.path, entry.threat});
      }
    }
    if (!candidates.empty()) {
      submit_auto_quarantine(
          std::move(candidates),
          [this](std::vector<AutoQuarantineOutcome> outcomes) { auto_quarantined(outcomes); });
    }
  }
  current_scan_results = std::move(results);
  if (scan_progress) scan_progress->setValue(100);
  if (scan_status_label) {
    // The time is rounded to one decimal, so 12.34 seconds reads 12.3. The count of files not
    // judged whole leaves out those found to be threats, as the engine counts clean files alone
    // there.
    QString text = tr("扫描完成！扫描文件: %1, 发现威胁: %2, 耗时: %3秒")
                       .arg(stats.files_scanned)
                       .arg(stats.threats_found)
                       .arg(QString::number(stats.scan_time, 'f', 1));
    // Files not judged whole are named on the console as the scan meets them.
    if (stats.partly_read > 0) text += tr(", 未完整检查: %1").arg(stats.partly_read);
    scan_status_label->setText(text);
  }
  services_.stats.scans_today += 1;
  services_.stats.threats_found += stats.threats_found;
  // With the page not shown, the rows just wait in current_scan_results.
  if (is_shown()) display_scan_results();
}

// The removed count rises for every moved file, even when its row is gone. The row loop does not
// stop at the first match: a file listed twice, as when two chosen folders overlap, has both rows
// marked.
void ScanPage::auto_quarantined(const std::vector<AutoQuarantineOutcome>& outcomes) {
  bool changed = false;
  for (const AutoQuarantineOutcome& outcome : outcomes) {
    if (outcome.kind != AutoQuarantineOutcome::Kind::moved) continue;
    services_.stats.threats_removed += 1;
    // The rows of this scan, unless a newer scan or a clear has replaced them since.
    for (ScanResultEntry& entry : current_scan_results) {
      if (entry.path == outcome.path && entry.status == SCAN_STATUS_PENDING) {
        entry.status = STATUS_QUARANTINED;
        changed = true;
      }
    }
  }
  if (changed && is_shown()) display_scan_results();
}

// Called before the engine is asked, so that a refusal can replace this text instead of being
// overwritten by it.
void ScanPage::show_started(const QString& status_text) {
  if (scan_status_label) scan_status_label->setText(status_text);
  if (scan_progress) scan_progress->setValue(0);
}

// The engine refuses while a scan runs, after its shutdown, and also shortly after a stop, until
// the old worker has ended.
void ScanPage::show_refusal_if_any(const OpResult& result) {
  if (!result.success && scan_status_label) scan_status_label->setText(engine_text(result.message));
}

void ScanPage::quick_scan() {
  show_started(tr("正在快速扫描..."));
  show_refusal_if_any(scan_engine_.quick_scan(scan_callback()));
}

void ScanPage::full_scan() {
  // Declining returns before show_started(), so the status and the progress bar keep what they
  // showed.
  if (!services_.ask(texts::tr(texts::TITLE_CONFIRM), tr("全盘扫描可能需要较长时间，是否继续？"))) {
    return;
  }
  show_started(tr("正在全盘扫描..."));
  show_refusal_if_any(scan_engine_.full_scan(scan_callback()));
}

void ScanPage::start_custom_scan(const std::vector<std::filesystem::path>& paths) {
  show_started(tr("正在自定义扫描..."));
  show_refusal_if_any(scan_engine_.custom_scan(paths, scan_callback()));
}

void ScanPage::custom_scan_dialog() {
  const KnownFolders& f = services_.folders;
  std::vector<std::filesystem::path> folders;
#ifdef _WIN32
  const std::filesystem::path programs = f.system_drive / "Program Files";
  const std::filesystem::path system = f.system_drive / "Windows";
#else
  // Linux's counterparts of the program and system folders.
  const std::filesystem::path programs = "/opt";
  const std::filesystem::path system = "/usr";
#endif
  // Folders missing on this machine are left out: without a Downloads folder, at most three
  // defaults are offered.
  for (const auto& candidate : {f.home / "Desktop", f.home / "Downloads", programs, system}) {
    if (is_folder(candidate)) folders.push_back(candidate);
  }
  // The custom-path entry, when it names a folder, joins the list after the defaults.
  if (custom_scan_path && !custom_scan_path->text().isEmpty()) {
    const std::filesystem::path typed = path_from_qt(custom_scan_path->text());
    if (is_folder(typed)) folders.push_back(typed);
  }
  // show() does not wait for an answer: this function returns with the dialog open, and the chosen
  // paths arrive later through start_custom_scan().
  auto* dialog = new CustomScanDialog(
      services_.dialog_parent(), services_.dialogs, folders,
      [this](std::vector<std::filesystem::path> paths) { start_custom_scan(paths); });
  last_dialog = dialog;
  dialog->show();
}

void ScanPage::display_scan_results() {
  if (ScanResultsModel* m = model()) m->set_results(current_scan_results);
}

// Sorted because Qt promises no order for the selection. With rows 5 and 2 selected the result is
// {2, 5}, so handlers that use rows.front() act on the topmost one.
std::vector<int> ScanPage::selected_rows() const {
  std::vector<int> rows;
  if (!scan_tree) return rows;
  for (const QModelIndex& index : scan_tree->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// This only asks for the stop. The scan's callback still follows and replaces this text with the
// totals.
void ScanPage::stop_scan() {
  const OpResult result = scan_engine_.stop_scan();
  if (scan_status_label) scan_status_label->setText(engine_text(result.message));
}

void ScanPage::quarantine_selected() {
  const std::vector<int> rows = selected_rows();
  if (rows.empty()) {
    services_.warning(texts::tr(texts::TITLE_WARNING), tr("请先选择要隔离的文件"));
    return;
  }
  int count = 0;
  for (const int row : rows) {
    // Fetched anew for each row, since the error box below lets other events run in between. The
    // entry is copied for the same reason.
    ScanResultsModel* m = model();
    if (!m) break;  // the page was left while a message box was open
    const ScanResultEntry entry = m->entry(row);
    const OpResult result = vault_.quarantine_file(entry.path, entry.threat);
    if (result.success) {
      m->set_status(row, STATUS_QUARANTINED);
      services_.stats.threats_removed += 1;
      // Failures are reported one by one and not counted: three rows with one failure give 2 in
      // the closing message.
      ++count;
    } else {
      services_.error(texts::tr(texts::TITLE_ERROR), engine_text(result.message));
    }
  }
  services_.info(texts::tr(texts::TITLE_SUCCESS), tr("已隔离 %1 个文件").arg(count));
}

void ScanPage::open_selected_file() {
  const std::vector<int> rows = selected_rows();
  if (rows.empty()) {
    services_.warning(texts::tr(texts::TITLE_WARNING), tr("请先选择一个文件"));
    return;
  }
  // No null check is needed here: a row was selected, so the table exists, and no message box has
  // opened since.
  const std::filesystem::path path = model()->entry(rows.front()).path;
  if (path.empty()) return;
  // The file may have been moved or deleted since the scan listed it.
  if (!path_exists(path)) {
    services_.error(texts::tr(texts::TITLE_ERROR), tr("文件不存在"));
    return;
  }
  services_.shell.open_folder(path_for_display(path.parent_path()));
}

void ScanPage::show_selected_details() {
  const std::vector<int> rows = selected_rows();
  if (rows.empty()) {
    services_.warning(texts::tr(texts::TITLE_WARNING), tr("请先选择一个文件"));
    return;
  }
  show_details(rows.front());
}

// Double clicks and the details button both end here; the range check also stops the -1 of an
// invalid index.
void ScanPage::show_details(int row) {
  ScanResultsModel* m = model();
  if (m == nullptr || row < 0 || row >= m->rowCount()) return;
  services_.info(tr("威胁详情"), details_text(m->entry(row)));
}

// Empty values get no line, and an entry without details gives just the file and the verdict.
QString ScanPage::details_text(const ScanResultEntry& entry) const {
  QStringList lines;
  const auto add = [&lines](const QString& label, const std::string& value) {
    if (!value.empty()) lines << label + QString::fromStdString(value);
  };
  add(tr("文件: "), utf8_text(entry.path));
  add(tr("判定: "), entry.threat);
  if (const VerdictDetails* d = entry.details.get()) {
    // A kind not listed here is shown as it stands, untranslated.
    const QString kind = d->kind == "digest"         ? tr("摘要（哈希）")
                         : d->kind == "yara"         ? tr("YARA规则")
                         : d->kind == "name_pattern" ? tr("文件名模式")
                         : d->kind == "path_word"    ? tr("路径关键词")
                                                     : QString::fromStdString(d->kind);
    lines << tr("类型: ") + kind;
    add(tr("特征: "), d->signature);
    add(tr("来源: "), d->source);
    // The list appears from two matching rules on; a single one adds no line.
    if (d->rules.size() > 1) {
      QStringList rules;
      for (const std::string& rule : d->rules) rules << QString::fromStdString(rule);
      lines << tr("匹配的规则: ") + rules.join(", ");
    }
    add(tr("描述: "), d->description);
    add(tr("作者: "), d->author);
    add(tr("参考: "), d->reference);
    if (!d->string_id.empty()) {
      // The test is whether an offset is present, not its value, so a match at offset 0 still
      // shows it. The cast picks one overload of arg() on every platform.
      lines << tr("匹配的字符串: ") + QString::fromStdString(d->string_id) +
                   (d->offset ? tr("（偏移 %1）").arg(static_cast<qulonglong>(*d->offset))
                              : QString());
    }
    add(tr("压缩包成员: "), d->member);
  }
  return lines.join("\n");
}

// Both copies must go: with current_scan_results kept, the next display_scan_results() would bring
// the rows back. A running scan is not stopped and will fill them again when it ends.
void ScanPage::clear_scan_results() {
  if (ScanResultsModel* m = model()) m->clear();
  current_scan_results.clear();
  if (scan_status_label) scan_status_label->setText(texts::tr(texts::STATUS_READY));
  if (scan_progress) scan_progress->setValue(0);
}

void ScanPage::browse_scan_path() {
  // A cancelled dialog returns no value and leaves the typed path alone. The field is checked only
  // after the choice, as the page may have been left meanwhile.
  if (std::optional<QString> folder = services_.dialogs.choose_folder(
          services_.dialog_parent(), tr("选择扫描路径"), QString())) {
    if (custom_scan_path) custom_scan_path->setText(*folder);
  }
}

}  // namespace quillo
