#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "platform/known_folders.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/shell.h"
#include "ui/app_stats.h"
#include "ui/pages.h"

namespace quillo {

// What every page is given besides the engines it uses: the dialogs and the shell, the
// run's counters, the known folders, the window its dialogs belong to, and page switching.
struct PageServices {
  Dialogs& dialogs;
  Shell& shell;
  AppStats& stats;
  const KnownFolders& folders;
  // The main console while it is open (dialogs belong to it), else null.
  std::function<QWidget*()> dialog_parent;
  // Shows a page in the content area, building it afresh.
  std::function<void(PageId)> show_page;
  // Asks for the password, when one guards the program, before `what` is done (a
  // text of the password prompt's catalogue, marked where it is asked for so the catalogue
  // holds it: QT_TRANSLATE_NOOP("PasswordPrompt", "关闭实时防护")); true when it may be done. None:
  // nothing is guarded.
  std::function<bool(const char* what)> unlock = {};

  void info(const QString& title, const QString& text) const {
    dialogs.show_info(dialog_parent(), title, text);
  }
  void warning(const QString& title, const QString& text) const {
    dialogs.show_warning(dialog_parent(), title, text);
  }
  void error(const QString& title, const QString& text) const {
    dialogs.show_error(dialog_parent(), title, text);
  }
  bool ask(const QString& title, const QString& text) const {
    return dialogs.ask_yes_no(dialog_parent(), title, text);
  }
  bool unlocked(const char* what) const { return !unlock || unlock(what); }
};

}  // namespace quillo
