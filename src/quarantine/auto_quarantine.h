#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillo {

class QuarantineSystem;

// Whether a verdict rests on a signature: a digest ("已知病毒…") or a YARA rule
// ("匹配YARA规则…"), also for an archive member. Only such verdicts are quarantined without
// asking; a name pattern or a path word may be wrong and waits for the user.
bool is_signature_verdict(std::string_view reason);

// Quarantines the file through the vault's normal path (journal, index, restore) when its
// verdict rests on a signature, with one console line either way. True when it was moved.
bool auto_quarantine(QuarantineSystem& vault, const std::filesystem::path& path,
                     const std::string& reason);

}  // namespace quillo
