/*
 * Answers the program's dialogs and shell requests from a script, so that tests run without a
 * user. Each dialog method adds a Call to calls; those that need an answer then take it from the
 * front of a queue the test filled beforehand. The test can afterwards compare calls, or just
 * kinds(), with the order it expects.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

#include "platform/qt/dialogs.h"
#include "platform/qt/shell.h"

namespace quillo::testing {

// Records every dialog the program opens and answers from scripted queues: a question gets
// the next yes/no (no when the queue is empty), a chooser the next path (cancel when empty).
class ScriptedDialogs final : public Dialogs {
 public:
  struct Call {
    QString kind;  // "info", "warning", "error", "question", "password", "folder", "open", "save"
    QString title;
    // Stays empty for the folder, open and save choosers, which record only their title.
    QString text;
  };

  std::vector<Call> calls;
  std::deque<bool> answers;
  // Shared by all three choosers, so entries must follow the order in which the program opens
  // them. An entry of nullopt is a cancel: after {nullopt, "/a"} the first chooser is cancelled
  // and the second gets "/a".
  std::deque<std::optional<QString>> chosen;
  // Typed into password prompts, in turn (cancel when empty).
  std::deque<std::optional<QString>> passwords;

  void show_info(QWidget*, const QString& title, const QString& text) override {
    calls.push_back({"info", title, text});
  }
  void show_warning(QWidget*, const QString& title, const QString& text) override {
    calls.push_back({"warning", title, text});
  }
  void show_error(QWidget*, const QString& title, const QString& text) override {
    calls.push_back({"error", title, text});
  }
  bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
    // Recorded before the queue is looked at, so a question the test did not script still shows up
    // in calls.
    calls.push_back({"question", title, text});
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::optional<QString> ask_password(QWidget*, const QString& title,
                                      const QString& text) override {
    calls.push_back({"password", title, text});
    if (passwords.empty()) return std::nullopt;
    // Copied out first, because pop_front destroys the element.
    auto typed = passwords.front();
    passwords.pop_front();
    return typed;
  }
  std::optional<QString> choose_folder(QWidget*, const QString& title, const QString&) override {
    calls.push_back({"folder", title, {}});
    return next_choice();
  }
  std::optional<QString> choose_open_file(QWidget*, const QString& title, const QString&) override {
    calls.push_back({"open", title, {}});
    return next_choice();
  }
  std::optional<QString> choose_save_file(QWidget*, const QString& title, const QString&,
                                          const QString&) override {
    calls.push_back({"save", title, {}});
    return next_choice();
  }
  QStringList kinds() const {
    QStringList k;
    for (const Call& c : calls) k << c.kind;
    return k;
  }

 private:
  std::optional<QString> next_choice() {
    if (chosen.empty()) return std::nullopt;
    auto c = chosen.front();
    chosen.pop_front();
    return c;
  }
};

// Notes what the program asked to open, opens nothing, and reports success, so the program's path
// for a failed open is not reached through it.
class ScriptedShell final : public Shell {
 public:
  QStringList folders;
  QStringList urls;
  bool open_folder(const QString& folder) override {
    folders << folder;
    return true;
  }
  bool open_url(const QString& url) override {
    urls << url;
    return true;
  }
};

}  // namespace quillo::testing
