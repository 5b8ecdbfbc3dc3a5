#pragma once

#include <chrono>
#include <functional>

#include "app/page_services.h"
#include "platform/worker.h"

class QDialog;
class QWidget;
class QVBoxLayout;

namespace quillo {

class QuarantineSystem;
class RealTimeProtection;

// What the home page's quick actions do, which belongs to other pages and the application.
struct HomeActions {
  std::function<void()> quick_scan, onekey_cleanup, system_diagnosis;
  // The window an update dialog belongs to while the console is closed.
  std::function<QWidget*()> fallback_parent;
};

// The home page: six status cards and four quick actions, one of them the simulated
// signature update with its own dialog and run of the update worker per press.
class HomePage {
 public:
  HomePage(PageServices services, HomeActions actions, const QuarantineSystem& vault,
           const RealTimeProtection& protection);

  void build(QVBoxLayout* page);
  // Opens an update dialog and returns it; its worker reports after the pause.
  QDialog* update_virus_db();

  std::chrono::milliseconds update_pause{2000};

 private:
  PageServices services_;
  HomeActions actions_;
  const QuarantineSystem& vault_;
  const RealTimeProtection& protection_;
  // One run per press; the page's end cuts every pause short and joins the runs.
  Worker update_worker_;
};

}  // namespace quillo
