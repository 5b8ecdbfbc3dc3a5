#pragma once

#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/qt/ui_dispatch.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"
#include "ui/page_scaffold.h"
#include "ui/page_services.h"
#include "ui/theme.h"

namespace quillo::testing {

// A content area that shows one page under test, as the console does, with scripted
// dialogs and shell and the run's counters: a page's GUI test builds that page and the
// engines it uses, not the whole program.
class PageHost {
 public:
  explicit PageHost(const Sandbox& box)
      : folders(sandbox_folders(box)), content_area(make_panel(theme::BASE)) {
    // As the console's content area: a panel with a layout without margins or spacing.
    content_area->resize(800, 650);
    auto* layout = new QVBoxLayout(content_area.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A started program has made its data folder, and with it the home folder.
    std::filesystem::create_directories(folders.data_folder);
    // Completions that workers post to the UI thread run on the host's event loop.
    open_ui_dispatch(content_area.get());
  }
  ~PageHost() { close_ui_dispatch(); }
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  PageServices services() {
    return PageServices{*dialogs,
                        *shell,
                        stats,
                        folders,
                        [this] { return content_area.get(); },
                        [this](PageId page) { show(page); }};
  }

  // How each page of the test is built when it is shown.
  void add_page(PageId page, std::function<void(QVBoxLayout*)> build) {
    builders_.emplace_back(page, std::move(build));
  }

  // Shows a page as the console does: the area cleared, the title, the page's sections.
  // Another page of the program is shown as its bare frame: the page under test is left.
  void show(PageId page) {
    shown.push_back(page);
    QVBoxLayout* layout = begin_page(content_area.get(), page);
    for (const auto& [id, build] : builders_) {
      if (id == page) build(layout);
    }
    content_area->show();
  }

  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<ScriptedShell> shell = std::make_shared<ScriptedShell>();
  AppStats stats;
  KnownFolders folders;
  std::unique_ptr<QWidget> content_area;
  std::vector<PageId> shown;  // every page asked for, in order

 private:
  std::vector<std::pair<PageId, std::function<void(QVBoxLayout*)>>> builders_;
};

}  // namespace quillo::testing
