#pragma once

#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

namespace quillo::testing {

// The button with this text below the widget, or null.
inline QPushButton* find_button(const QWidget* area, const QString& text) {
  if (area == nullptr) return nullptr;
  for (auto* b : area->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// Clicks the button with this text below the widget; a missing button fails the test.
inline void press_button(const QWidget* area, const QString& text) {
  QPushButton* b = find_button(area, text);
  if (b == nullptr) {
    QTest::qFail(qPrintable("no button " + text), __FILE__, __LINE__);
    return;
  }
  QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace quillo::testing

#include <memory>

#include "app/security_guard_ui.h"
#include "platform/metrics.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

namespace quillo::testing {

// The application on the sandbox's folders with scripted dialogs and shell, started
// without its event loop and with its start-up lines kept off the test's output.
inline std::unique_ptr<SecurityGuardUIWithSettings> start_app(
    const Sandbox& box, std::shared_ptr<Dialogs> dialogs,
    std::shared_ptr<Shell> shell = std::make_shared<ScriptedShell>(),
    std::shared_ptr<Metrics> metrics = {}) {
  AppEnvironment env;
  env.folders = sandbox_folders(box);
  env.dialogs = std::move(dialogs);
  env.shell = std::move(shell);
  env.metrics = std::move(metrics);
  env.run_event_loop = false;
  CaptureFd quiet;
  return std::make_unique<SecurityGuardUIWithSettings>(env);
}

}  // namespace quillo::testing
