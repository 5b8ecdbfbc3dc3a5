/*
 * Shows a window in which the user gathers folders and then hands them to a callback that starts
 * the scan. The constructor fills the list from the folders it is given, and the buttons add to
 * it, remove from it, start or close. The list items are the only store of the chosen folders:
 * append writes a path into an item and paths reads it back. Starting closes the window before the
 * callback runs.
 */
#include "scan/custom_scan_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/dialogs.h"
#include "platform/qt/qt_paths.h"
#include "ui/page_scaffold.h"
#include "ui/theme.h"

namespace quillo {
namespace {

// The folder's bytes ride along with its shown text, so a name that is not UTF-8 survives.
constexpr int PATH_ROLE = Qt::UserRole + 1;

}  // namespace

CustomScanDialog::CustomScanDialog(QWidget* owner, Dialogs& dialogs,
                                   const std::vector<std::filesystem::path>& initial_folders,
                                   StartScan start)
    : QDialog(owner), dialogs_(dialogs), start_(std::move(start)) {
  setWindowTitle(tr("自定义扫描"));
  resize(500, 400);
  setModal(false);
  // Closing destroys the dialog, so it has to be created with new and no pointer to it may be used
  // after that.
  setAttribute(Qt::WA_DeleteOnClose, true);
  // The style sheet below selects by this name, so its background applies to the dialog and not to
  // the widgets inside it.
  setObjectName("custom_scan_dialog");
  setStyleSheet(QStringLiteral("#custom_scan_dialog { background-color: %1; }").arg(theme::BAR));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 0);
  layout->addWidget(make_label(tr("选择要扫描的路径:"), theme::BAR, 12));
  layout->addSpacing(20);

  list_ = new QListWidget;
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setStyleSheet(QStringLiteral("QListWidget { background-color: %1; color: %2; } "
                                      "QListWidget::item:selected { background-color: %3; }")
                           .arg(theme::FIELD, theme::TEXT, theme::ACCENT));
  layout->addWidget(list_, 1);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 20, 0, 20);
  row->setSpacing(10);
  // Equal stretches before and after the buttons keep them centred.
  row->addStretch(1);
  add_action_buttons(row, {{tr("添加路径"), theme::BLUE, [this] { add_path(); }},
                           {tr("移除路径"), theme::RED, [this] { remove_path(); }},
                           {tr("开始扫描"), theme::GREEN, [this] { start_scan(); }},
                           {tr("取消"), theme::PURPLE, [this] { close(); }}});
  row->addStretch(1);
  layout->addLayout(row);

  for (const auto& folder : initial_folders) append(folder);
}

void CustomScanDialog::append(const std::filesystem::path& folder) {
  auto* item = new QListWidgetItem(path_for_display(folder));
  item->setData(PATH_ROLE, path_data(folder));
  list_->addItem(item);
}

void CustomScanDialog::add_path() {
  if (std::optional<QString> folder = dialogs_.choose_folder(this, tr("选择文件夹"), QString())) {
    append(path_from_qt(*folder));
  }
}

void CustomScanDialog::remove_path() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  // Deleting an item also takes it out of its list widget; with nothing selected nothing happens.
  if (!selected.isEmpty()) delete selected.front();
}

std::vector<std::filesystem::path> CustomScanDialog::paths() const {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < list_->count(); ++i) {
    paths.push_back(path_of_data(list_->item(i)->data(PATH_ROLE)));
  }
  return paths;
}

void CustomScanDialog::start_scan() {
  std::vector<std::filesystem::path> folders = paths();
  // With no folders the dialog stays open, so the user can still add one.
  if (folders.empty()) return;
  // Copied to a local before closing, as the folders are, so the call does not depend on the
  // dialog's lifetime.
  StartScan start = start_;
  close();  // deletes the dialog later; what follows uses no member
  if (start) start(std::move(folders));
}

}  // namespace quillo
