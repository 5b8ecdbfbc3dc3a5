#include <iostream>
#include <string>

#include "app/security_guard_ui.h"
#include "platform/console.h"
#include "platform/failure_trace.h"

int main() {
  const std::string rule(60, '=');
  quillo::console_line(rule);
  quillo::console_line("🛡️ Quillo安全卫士 - 完整功能版");
  quillo::console_line(rule);
  quillo::console_line("功能：完整安全系统 + 完整设置 + 实时防护");
  quillo::console_line(rule);
  try {
    quillo::SecurityGuardUIWithSettings app;
  } catch (const std::exception& e) {
    quillo::console_line(std::string("❌ 启动失败: ") + e.what());
    quillo::console_error(quillo::failure_trace(e));
    quillo::console_write("按回车键退出...");
    std::string line;
    std::getline(std::cin, line);
  }
  return 0;
}
