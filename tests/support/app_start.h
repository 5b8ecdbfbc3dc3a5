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
