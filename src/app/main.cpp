/*
 * Starts the program: claims the data folder so that one instance runs on it, prints the banner
 * and constructs the application object. Nothing is called on that object afterwards, so its
 * constructor is the whole run. A failure it throws is printed with its trace and waits for Enter.
 */
#include <chrono>
#include <iostream>
#include <string>

#include "app/security_guard_ui.h"
#include "platform/console.h"
#include "platform/failure_trace.h"
#include "platform/qt/single_instance.h"

int main(int argc, char** argv) {
  quillo::use_toolkit_arguments(argc, argv);
  quillo::AppEnvironment environment;
  // A second start on the same data folder shows the running program's console and ends.
  std::unique_ptr<quillo::SingleInstance> instance;
  // With a home folder problem no claim is made, and the start goes on without an instance.
  if (environment.folders.home_problem.empty()) {
    instance = std::make_unique<quillo::SingleInstance>(environment.folders.data_folder);
    switch (instance->claim(std::chrono::seconds(10),
                            [](const std::string& line) { quillo::console_line(line); })) {
      case quillo::SingleInstance::Outcome::shown:
        quillo::console_line("✅ Quillo安全卫士已在运行，已显示其主控制台");
        return 0;
      case quillo::SingleInstance::Outcome::unreachable:
        quillo::console_line("❌ Quillo安全卫士已在运行，但没有回应显示主控制台的请求");
        return 1;
      case quillo::SingleInstance::Outcome::first:
        // A borrowed pointer: instance is declared outside the try block, so it outlives the
        // application object.
        environment.instance = instance.get();
        break;
    }
  }

  const std::string rule(60, '=');
  quillo::console_line(rule);
  quillo::console_line("🛡️ Quillo安全卫士 - 完整功能版");
  quillo::console_line(rule);
  quillo::console_line("功能：完整安全系统 + 完整设置 + 实时防护");
  quillo::console_line(rule);
  try {
    quillo::SecurityGuardUIWithSettings app(std::move(environment));
  } catch (const std::exception& e) {
    // A later start must not wait for this one while it waits for Enter.
    instance.reset();
    quillo::console_line(std::string("❌ 启动失败: ") + e.what());
    quillo::console_error(quillo::failure_trace(e));
    quillo::console_write("按回车键退出...");
    std::string line;
    // Returns at once when standard input is closed.
    std::getline(std::cin, line);
  }
  return 0;
}
