/*
 * Runs Qt's ready-made static dialogs, which return only once the user has closed them; nothing is
 * kept between calls. The file and folder choosers turn the empty string Qt gives for a cancel
 * into nullopt, while the password prompt goes by a separate flag.
 */
#include "platform/qt/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace quillo {

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

// Anything but Yes, closing the box included, counts as no.
bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<QString> QtDialogs::ask_password(QWidget* parent, const QString& title,
                                               const QString& text) {
  bool given = false;
  const QString password =
      QInputDialog::getText(parent, title, text, QLineEdit::Password, QString(), &given);
  // The flag tells a cancel, not the text: OK on an empty field returns an empty string, which
  // callers must keep apart from nullopt.
  if (!given) return std::nullopt;
  return password;
}

std::optional<QString> QtDialogs::choose_folder(QWidget* parent, const QString& title,
                                                const QString& start_folder) {
  const QString folder = QFileDialog::getExistingDirectory(parent, title, start_folder);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> QtDialogs::choose_open_file(QWidget* parent, const QString& title,
                                                   const QString& start_folder) {
  const QString file = QFileDialog::getOpenFileName(parent, title, start_folder);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

std::optional<QString> QtDialogs::choose_save_file(QWidget* parent, const QString& title,
                                                   const QString& suggested_name,
                                                   const QString& filter) {
  // The name may carry a folder, in which the dialog then opens. The file need not exist yet.
  const QString file = QFileDialog::getSaveFileName(parent, title, suggested_name, filter);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

}  // namespace quillo
