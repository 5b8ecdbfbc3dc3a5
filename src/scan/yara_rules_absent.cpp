#include "scan/yara_rules.h"

// The build without libyara (Windows: Debian's mirror gives no yara source to cross-build).
// Rule files are named as not loaded, so the user sees why; nothing pretends to judge by them.

namespace quillo {

bool yara_available() { return false; }

std::shared_ptr<const YaraRules> YaraRules::compile(const std::vector<std::filesystem::path>& files,
                                                    const std::filesystem::path&, std::uintmax_t,
                                                    std::vector<YaraFileReport>& reports,
                                                    const std::filesystem::path&) {
  for (const std::filesystem::path& file : files) {
    YaraFileReport report;
    report.file = file;
    report.error = YARA_UNAVAILABLE;
    reports.push_back(std::move(report));
  }
  return nullptr;
}

YaraRules::~YaraRules() = default;

YaraScanner::YaraScanner(std::shared_ptr<const YaraRules> rules, int, ThreadClock)
    : rules_(std::move(rules)) {}

YaraScanner::~YaraScanner() = default;

YaraMatch YaraScanner::scan(const std::uint8_t*, std::size_t) { return {}; }

}  // namespace quillo
