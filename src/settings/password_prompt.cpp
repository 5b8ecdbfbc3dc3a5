/*
 * Runs the password dialogs: one that stands before a guarded action, one that takes a new
 * password, and a notice for when no record is there to ask against. The lock does the counting
 * and the waiting, and the loop here only reads its state after each answer. A new password is
 * handed back as text; storing it is left to the caller.
 */
#include "settings/password_prompt.h"

#include <QCoreApplication>

#include "platform/qt/dialogs.h"
#include "settings/password_lock.h"
#include "ui/ui_texts.h"

namespace quillo {
namespace {

QString prompt_text(const char* text) {
  // The context must be the same as in the QT_TRANSLATE_NOOP marks, or the lookup finds nothing
  // and the source text is shown.
  return QCoreApplication::translate("PasswordPrompt", text);
}

QString wait_text(const PasswordLock& lock) {
  return prompt_text(QT_TRANSLATE_NOOP("PasswordPrompt", "密码错误次数过多，请在 %1 秒后重试"))
      .arg(static_cast<long long>(lock.wait_left().count()));
}

}  // namespace

bool unlock_with_password(Dialogs& dialogs, QWidget* parent, PasswordLock& lock, const char* what) {
  if (!lock.is_set()) return true;
  for (;;) {
    // Waiting, from before or from the wrong answer just given: said, and nothing asked.
    if (lock.wait_left().count() > 0) {
      dialogs.show_warning(parent, prompt_text(PASSWORD_TITLE), wait_text(lock));
      return false;
    }
    const std::optional<QString> typed = dialogs.ask_password(
        parent, prompt_text(PASSWORD_TITLE),
        prompt_text(QT_TRANSLATE_NOOP("PasswordPrompt", "请输入密码以%1:")).arg(prompt_text(what)));
    if (!typed) return false;
    const PasswordLock::Answer answer = lock.check(typed->toStdString());
    if (answer == PasswordLock::Answer::right) return true;
    // After the last allowed try the lock has already reset its count, so tries_left would say 3
    // again. That case is left to the top of the loop, which tells of the wait; the user sees 2,
    // then 1, then the wait.
    if (answer == PasswordLock::Answer::wrong && lock.wait_left().count() == 0) {
      dialogs.show_warning(
          parent, prompt_text(PASSWORD_TITLE),
          prompt_text(QT_TRANSLATE_NOOP("PasswordPrompt", "密码错误，还可尝试 %1 次"))
              .arg(lock.tries_left()));
    }
  }
}

void tell_unguarded(Dialogs& dialogs, QWidget* parent, bool& told) {
  if (told) return;
  // Set before the dialog opens, so a second call made while it is still showing returns at once.
  told = true;
  dialogs.show_warning(parent, prompt_text(PASSWORD_TITLE),
                       prompt_text(QT_TRANSLATE_NOOP(
                           "PasswordPrompt",
                           "密码保护已开启，但密码记录已丢失或无法读取，本次操作未要求密码。"
                           "请在设置页面重新设置密码。")));
}

std::optional<std::string> ask_new_password(Dialogs& dialogs, QWidget* parent) {
  const std::optional<QString> first = dialogs.ask_password(
      parent, prompt_text(PASSWORD_TITLE),
      prompt_text(QT_TRANSLATE_NOOP("PasswordPrompt", "请设置密码保护的密码:")));
  if (!first) return std::nullopt;
  if (first->isEmpty()) {
    dialogs.show_warning(
        parent, texts::tr(texts::TITLE_WARNING),
        prompt_text(QT_TRANSLATE_NOOP("PasswordPrompt", "密码不能为空，密码保护未开启")));
    return std::nullopt;
  }
  const std::optional<QString> second =
      dialogs.ask_password(parent, prompt_text(PASSWORD_TITLE),
                           prompt_text(QT_TRANSLATE_NOOP("PasswordPrompt", "请再次输入密码:")));
  if (!second) return std::nullopt;
  // Compared exactly as typed, with no trimming or folding of case.
  if (*second != *first) {
    dialogs.show_warning(
        parent, texts::tr(texts::TITLE_WARNING),
        prompt_text(QT_TRANSLATE_NOOP("PasswordPrompt", "两次输入的密码不一致，密码保护未开启")));
    return std::nullopt;
  }
  // The same conversion to UTF-8 as in unlock_with_password, so both sides derive the key from the
  // same bytes.
  return first->toStdString();
}

}  // namespace quillo
