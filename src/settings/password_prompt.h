#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>

class QWidget;

namespace quillo {

class Dialogs;
class PasswordLock;

inline constexpr const char* PASSWORD_TITLE = QT_TRANSLATE_NOOP("PasswordPrompt", "密码保护");

// Asks for the password before `what` (a text of the "PasswordPrompt" catalogue) until it is right
// (true), or the user cancels, or too many wrong answers make it wait (false, said). True at once
// when no password is set.
bool unlock_with_password(Dialogs& dialogs, QWidget* parent, PasswordLock& lock, const char* what);

// The switch guards but no record could be read: the action goes ahead, so that a lost record
// never locks the owner out of the program, and the first time in a run (`told`) the user is
// told that nothing was asked and where a new password is set.
void tell_unguarded(Dialogs& dialogs, QWidget* parent, bool& told);

// A new password, typed twice alike; nothing (said) when cancelled, empty or not alike.
std::optional<std::string> ask_new_password(Dialogs& dialogs, QWidget* parent);

}  // namespace quillo
