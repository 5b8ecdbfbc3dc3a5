#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace quillo {

// Message boxes, the folder chooser and the save-file dialog, all modal to the UI. The
// program uses QtDialogs; tests use a scripted fake that records every call.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
  // A yes/no question: true for yes.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  // A password typed unseen, or nullopt when cancelled.
  virtual std::optional<QString> ask_password(QWidget* parent, const QString& title,
                                              const QString& text) = 0;
  // The folder chosen, or nullopt when cancelled.
  virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title,
                                               const QString& start_folder) = 0;
  // An existing file chosen, or nullopt when cancelled.
  virtual std::optional<QString> choose_open_file(QWidget* parent, const QString& title,
                                                  const QString& start_folder) = 0;
  // The file name chosen, or nullopt when cancelled.
  virtual std::optional<QString> choose_save_file(QWidget* parent, const QString& title,
                                                  const QString& suggested_name,
                                                  const QString& filter) = 0;
};

class QtDialogs final : public Dialogs {
 public:
  void show_info(QWidget* parent, const QString& title, const QString& text) override;
  void show_warning(QWidget* parent, const QString& title, const QString& text) override;
  void show_error(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<QString> ask_password(QWidget* parent, const QString& title,
                                      const QString& text) override;
  std::optional<QString> choose_folder(QWidget* parent, const QString& title,
                                       const QString& start_folder) override;
  std::optional<QString> choose_open_file(QWidget* parent, const QString& title,
                                          const QString& start_folder) override;
  std::optional<QString> choose_save_file(QWidget* parent, const QString& title,
                                          const QString& suggested_name,
                                          const QString& filter) override;
};

}  // namespace quillo
