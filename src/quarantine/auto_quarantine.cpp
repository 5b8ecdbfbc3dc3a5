#include "quarantine/auto_quarantine.h"

#include "platform/console.h"
#include "platform/native.h"
#include "quarantine/quarantine_system.h"

namespace quillo {

bool is_signature_verdict(std::string_view reason) {
  return reason.starts_with("已知病毒") || reason.starts_with("匹配YARA规则");
}

bool auto_quarantine(QuarantineSystem& vault, const std::filesystem::path& path,
                     const std::string& reason) {
  if (!is_signature_verdict(reason)) return false;
  const OpResult result = vault.quarantine_file(path, reason);
  if (result.success) {
    console_line("🔒 已自动隔离威胁: " + utf8_text(path) + " (" + reason + ")");
  } else {
    console_line("❌ 自动隔离失败: " + utf8_text(path) + ": " + result.message);
  }
  return result.success;
}

}  // namespace quillo
