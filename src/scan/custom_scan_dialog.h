/*
 * Declares the dialog that collects folders and passes them to a callback; its public methods are
 * the same actions its buttons run.
 */
#pragma once

#include <QCoreApplication>
#include <QDialog>

#include <filesystem>
#include <functional>
#include <vector>

class QListWidget;

namespace quillo {

class Dialogs;

// A non-modal dialog with its own list of folders for a custom scan.
class CustomScanDialog : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(CustomScanDialog)

 public:
  using StartScan = std::function<void(std::vector<std::filesystem::path>)>;
  CustomScanDialog(QWidget* owner, Dialogs& dialogs,
                   const std::vector<std::filesystem::path>& initial_folders, StartScan start);

  void add_path();
  void remove_path();
  void start_scan();
  std::vector<std::filesystem::path> paths() const;
  QListWidget* path_list() const { return list_; }

 private:
  void append(const std::filesystem::path& folder);

  // Kept by reference, so it must outlive the dialog.
  Dialogs& dialogs_;
  // May be empty; starting then only closes the dialog.
  StartScan start_;
  QListWidget* list_ = nullptr;
};

}  // namespace quillo
