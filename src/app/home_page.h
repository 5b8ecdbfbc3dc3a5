#pragma once

#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class QDialog;
class QVBoxLayout;

namespace quillo {

class SecurityGuardUIWithSettings;

// The home page: six status cards and four quick actions, one of them the simulated
// signature update with its own dialog and worker per press.
class HomePage {
 public:
  explicit HomePage(SecurityGuardUIWithSettings& app);
  ~HomePage();

  void build(QVBoxLayout* page);
  // Opens an update dialog and returns it; its worker reports after the pause.
  QDialog* update_virus_db();

  std::chrono::milliseconds update_pause{2000};

 private:
  SecurityGuardUIWithSettings& app_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closing_ = false;
  std::vector<std::thread> update_workers_;
};

}  // namespace quillo
