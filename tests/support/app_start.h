#pragma once

#include <memory>

#include "app/security_guard_ui.h"
#include "platform/metrics.h"
#include "support/gui_helpers.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"

namespace quillo::testing {

// The application on the sandbox's folders with scripted dialogs and shell, started
// without its event loop and with its start-up lines kept off the test's output.
// The first form takes folders from sandbox_folders, perhaps changed by the test.
inline std::unique_ptr<SecurityGuardUIWithSettings> start_app(
    KnownFolders folders, std::shared_ptr<Dialogs> dialogs,
    std::shared_ptr<Shell> shell = std::make_shared<ScriptedShell>(),
    std::shared_ptr<Metrics> metrics = {}, NowFn now = {}) {
  AppEnvironment env;
  if (now) env.now = std::move(now);
  env.folders = std::move(folders);
  env.dialogs = std::move(dialogs);
  env.shell = std::move(shell);
  env.metrics = std::move(metrics);
  env.run_event_loop = false;
  CaptureFd quiet;
  return std::make_unique<SecurityGuardUIWithSettings>(env);
}

inline std::unique_ptr<SecurityGuardUIWithSettings> start_app(
    const Sandbox& box, std::shared_ptr<Dialogs> dialogs,
    std::shared_ptr<Shell> shell = std::make_shared<ScriptedShell>(),
    std::shared_ptr<Metrics> metrics = {}) {
  return start_app(sandbox_folders(box), std::move(dialogs), std::move(shell), std::move(metrics));
}

}  // namespace quillo::testing
