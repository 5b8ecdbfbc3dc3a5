/*
 * Shows the vault's records in a table and carries out the user's restore, delete and clear
 * requests. Data flows one way: the vault gives a snapshot, load_quarantine_files turns it into
 * rows, and each row carries its record's index back to the vault when an action runs. The table
 * pointer is the state the methods share; it is set in build and checked before use, since the
 * widgets can be gone while the page object lives on. Every action that changes the vault first
 * passes the unlock prompt, and afterwards the rows are loaded again to match the new indexes.
 */
#include "quarantine/quarantine_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "platform/size_text.h"
#include "quarantine/quarantine_system.h"
#include "ui/engine_texts.h"
#include "ui/page_scaffold.h"
#include "ui/page_services.h"
#include "ui/theme.h"
#include "ui/ui_texts.h"

namespace quillo {
namespace {

QString kilobytes(std::int64_t bytes) { return to_qt(kb_text(bytes)); }

}  // namespace

// The vault is held by reference and must outlive the page.
QuarantinePage::QuarantinePage(PageServices services, QuarantineSystem& vault)
    : services_(std::move(services)), vault_(vault) {}

// Lists each threat name once, in order of first appearance: records with A, B, A give "A, B",
// while the file count stays 3.
QString QuarantinePage::statistics_text(const QuarantineInfo& info) {
  QStringList distinct;
  std::set<std::string> seen;
  for (const std::string& threat : info.threats) {
    if (seen.insert(threat).second) distinct << to_qt(threat);
  }
  // The threat names are filled in last, because each arg call replaces the lowest numbered marker
  // left in the text: a "%1" inside a threat name would otherwise be taken for a marker by a later
  // call.
  return tr("\n隔离文件总数: %1个\n隔离文件大小: %2\n威胁类型: %3\n        ")
      .arg(info.total_files)
      .arg(kilobytes(info.total_size))
      .arg(distinct.isEmpty() ? tr("无") : distinct.join(", "));
}

void QuarantinePage::build(QVBoxLayout* page) {
  // Information frame with the statistics block.
  QWidget* information = make_panel(theme::SECTION);
  auto* information_layout = new QVBoxLayout(information);
  information_layout->setContentsMargins(20, 20, 20, 20);
  QWidget* statistics = make_panel(theme::BAR);
  auto* statistics_layout = new QVBoxLayout(statistics);
  statistics_layout->setContentsMargins(20, 10, 20, 10);
  QLabel* heading = make_label(tr("隔离区统计"), theme::BAR, 12, true);
  heading->setStyleSheet(theme::colors_style(theme::BAR, theme::ORANGE));
  statistics_layout->addWidget(heading);
  QLabel* numbers = make_label(statistics_text(vault_.get_quarantine_info()), theme::BAR);
  numbers->setObjectName("quarantine_statistics");
  numbers->setAlignment(Qt::AlignLeft);
  statistics_layout->addWidget(numbers);
  information_layout->addWidget(statistics);
  page->addWidget(information);

  // List frame with the table.
  QWidget* list = make_panel(theme::SECTION);
  auto* list_layout = new QVBoxLayout(list);
  list_layout->setContentsMargins(20, 20, 20, 20);
  list_layout->addWidget(make_label(tr("隔离文件列表"), theme::SECTION, 14, true));
  list_layout->addSpacing(10);
  // The table gets its parent when the layout takes it in. Qt then deletes it with the page's
  // widgets, and the QPointer turns null by itself.
  quarantine_tree = new QTableWidget(0, 6);
  quarantine_tree->setHorizontalHeaderLabels(
      {tr("序号"), tr("原始路径"), tr("威胁信息"), tr("隔离时间"), tr("文件大小"), tr("状态")});
  // One width per column, in the order of the header labels; this array, the labels and the cells
  // in load_quarantine_files must all keep six entries.
  const int widths[] = {100, 200, 100, 100, 100, 100};
  for (int c = 0; c < 6; ++c) quarantine_tree->setColumnWidth(c, widths[c]);
  quarantine_tree->verticalHeader()->setVisible(false);
  quarantine_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  quarantine_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  quarantine_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  quarantine_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  quarantine_tree->setMinimumHeight(120);
  quarantine_tree->setStyleSheet(table_style("QTableWidget"));
  list_layout->addWidget(quarantine_tree, 1);
  page->addWidget(list, 1);
  // Fills the table for the first time, so it has to come after quarantine_tree is assigned;
  // before that the call would return at once.
  load_quarantine_files();

  // Action row.
  QWidget* actions = make_panel(theme::BASE);
  auto* action_row = new QHBoxLayout(actions);
  action_row->setContentsMargins(0, 10, 0, 10);
  action_row->setSpacing(5);
  // The callbacks capture this, so the page object must live at least as long as the buttons.
  add_action_buttons(
      action_row, {{tr("🔄 恢复选中"), theme::GREEN, [this] { restore_selected_file(); }},
                   {tr("🗑️ 删除选中"), theme::RED, [this] { delete_selected_file(); }},
                   {tr("🔄 刷新列表"), theme::BLUE, [this] { load_quarantine_files(); }},
                   {tr("🗑️ 清空隔离区"), theme::ORANGE, [this] { clear_quarantine(); }}});
  page->addWidget(actions, 0, Qt::AlignHCenter);
}

// Rebuilds all rows from a fresh snapshot. The old items are deleted, so a caller must gather the
// selected indexes before calling this.
void QuarantinePage::load_quarantine_files() {
  if (!quarantine_tree) return;
  const QuarantineInfo info = vault_.get_quarantine_info();
  quarantine_tree->clearContents();
  quarantine_tree->setRowCount(static_cast<int>(info.files.size()));
  for (int row = 0; row < static_cast<int>(info.files.size()); ++row) {
    // The snapshot holds one record for every index entry, malformed ones included, so the row
    // number equals the vault index. Filtering rows here would break that match.
    const QuarantineRecord& r = info.files[static_cast<std::size_t>(row)];
    const QString cells[] = {QString::number(row + 1), to_qt(r.original_path),
                             to_qt(r.threat_info),     to_qt(r.quarantine_time),
                             kilobytes(r.file_size),   r.restored ? tr("已恢复") : tr("隔离中")};
    for (int c = 0; c < 6; ++c) quarantine_tree->setItem(row, c, new QTableWidgetItem(cells[c]));
    // The first column shows row + 1, while the hidden value is the zero-based index the vault
    // expects: the row labelled 3 carries 2.
    quarantine_tree->item(row, 0)->setData(Qt::UserRole, static_cast<qlonglong>(row));
  }
}

std::vector<long long> QuarantinePage::selected_indexes() const {
  std::vector<long long> indexes;
  if (!quarantine_tree) return indexes;
  // Qt gives the selected rows in no promised order, hence the sort below.
  for (const QModelIndex& index : quarantine_tree->selectionModel()->selectedRows()) {
    const QTableWidgetItem* first = quarantine_tree->item(index.row(), 0);
    if (first) indexes.push_back(first->data(Qt::UserRole).toLongLong());
  }
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

void QuarantinePage::restore_selected_file() {
  if (!quarantine_tree || quarantine_tree->selectionModel()->selectedRows().isEmpty()) {
    services_.warning(texts::tr(texts::TITLE_WARNING), tr("请先选择要恢复的文件"));
    return;
  }
  if (!services_.unlocked(QT_TRANSLATE_NOOP("PasswordPrompt", "恢复隔离文件"))) return;
  // The indexes are gathered once, before the first reload replaces the table's items. They stay
  // usable through the loop because restoring marks a record as restored without removing it from
  // the list. A failed restore is reported and the loop goes on to the next one.
  for (const long long index : selected_indexes()) {
    const OpResult result = vault_.restore_file(index);
    if (result.success) {
      services_.info(texts::tr(texts::TITLE_SUCCESS), engine_text(result.message));
      load_quarantine_files();
      services_.stats.threats_removed += 1;
    } else {
      services_.error(texts::tr(texts::TITLE_ERROR), engine_text(result.message));
    }
  }
}

void QuarantinePage::delete_selected_file() {
  const int selected =
      quarantine_tree ? static_cast<int>(quarantine_tree->selectionModel()->selectedRows().size())
                      : 0;
  if (selected == 0) {
    services_.warning(texts::tr(texts::TITLE_WARNING), tr("请先选择要删除的文件"));
    return;
  }
  // The question comes before the unlock prompt, so a user who declines is not asked to unlock.
  if (!services_.ask(texts::tr(texts::TITLE_CONFIRM),
                     tr("确定要永久删除选中的 %1 个文件吗？").arg(selected))) {
    return;
  }
  if (!services_.unlocked(QT_TRANSLATE_NOOP("PasswordPrompt", "删除隔离文件"))) return;
  std::vector<long long> indexes = selected_indexes();
  // With 1 and 3 selected, 3 goes first and 1 still names the same record; in rising order,
  // removing 1 would move the record at 3 down to 2.
  std::sort(indexes.rbegin(), indexes.rend());  // removing one never shifts the next
  int deleted = 0;
  // What went otherwise than as a vault file removed (a record whose file lies outside the
  // vault leaves the list alone), told with the count.
  QString notes;
  for (const long long index : indexes) {
    const OpResult result = vault_.delete_file(index);
    if (!result.success) {
      services_.error(texts::tr(texts::TITLE_ERROR), engine_text(result.message));
      // The first failure ends the batch, but the files deleted before it are still counted and
      // reported below.
      break;
    }
    // Success with any other text means that only the record was removed, so that text is passed
    // on to the user.
    if (result.message != QUARANTINE_DELETED) notes += "\n" + engine_text(result.message);
    ++deleted;
  }
  if (deleted > 0) {
    services_.info(texts::tr(texts::TITLE_SUCCESS), tr("已删除 %1 个文件").arg(deleted) + notes);
    load_quarantine_files();
  }
}

void QuarantinePage::clear_quarantine() {
  const QuarantineInfo info = vault_.get_quarantine_info();
  if (info.total_files == 0) {
    services_.info(texts::tr(texts::TITLE_NOTICE), tr("隔离区已为空"));
    return;
  }
  if (!services_.ask(texts::tr(texts::TITLE_CONFIRM),
                     tr("确定要清空隔离区吗？这将永久删除 %1 个文件。").arg(info.total_files))) {
    return;
  }
  if (!services_.unlocked(QT_TRANSLATE_NOOP("PasswordPrompt", "清空隔离区"))) return;
  // Counts down for the same reason as the sorted delete: with three records it asks for 2, 1, 0.
  // A record that stays does not disturb the lower indexes, and an index beyond the end of a list
  // that has shrunk meanwhile is refused by the vault.
  for (long long index = info.total_files - 1; index >= 0; --index) {
    (void)vault_.delete_file(index);  // a record that cannot go stays
  }
  services_.info(texts::tr(texts::TITLE_SUCCESS), tr("隔离区已清空"));
  load_quarantine_files();
}

}  // namespace quillo
