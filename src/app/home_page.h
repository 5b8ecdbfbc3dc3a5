#pragma once

#include <chrono>

#include "platform/worker.h"

class QDialog;
class QVBoxLayout;

namespace quillo {

class SecurityGuardUIWithSettings;

// The home page: six status cards and four quick actions, one of them the simulated
// signature update with its own dialog and run of the update worker per press.
class HomePage {
 public:
  explicit HomePage(SecurityGuardUIWithSettings& app);

  void build(QVBoxLayout* page);
  // Opens an update dialog and returns it; its worker reports after the pause.
  QDialog* update_virus_db();

  std::chrono::milliseconds update_pause{2000};

 private:
  SecurityGuardUIWithSettings& app_;
  // One run per press; the page's end cuts every pause short and joins the runs.
  Worker update_worker_;
};

}  // namespace quillo
