#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>

#include <string>

#include "platform/result.h"
#include "platform/worker.h"
#include "scan/signature_set.h"
#include "ui/page_services.h"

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
  // The update's work after its pause, on the update worker: loads the signatures again
  // and says what it loaded, or why not. Without it the update only says all is current.
  std::function<Result<SignatureCounts>()> reload_signatures;
  // On the UI thread once new signatures are in use.
  std::function<void()> signatures_reloaded;
};

// The message of an update that loaded the signatures again.
std::string reloaded_text(const SignatureCounts& counts);

// The home page: six status cards and four quick actions, one of them the signature update
// with its own dialog and run of the update worker per press: nothing is downloaded; the
// signature folder and virus_db.json are loaded again.
class HomePage {
  Q_DECLARE_TR_FUNCTIONS(HomePage)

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
