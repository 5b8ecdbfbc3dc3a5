// Any bytes read as an archive, in memory, with a judge that wants every member whole: the
// reading never crashes, ends within its limits, and hands each member on whole or cut
// short at the member limit.

#include "fuzz_support.h"
#include "scan/archive_scan.h"

using namespace quillo;

namespace {

class Judge : public MemberJudge {
 public:
  explicit Judge(const ArchiveLimits& limits) : limits_(limits) {}
  bool wants_content(std::string_view) const override { return true; }
  std::optional<MemberFinding> judge(const ArchiveMember& member) override {
    fuzz::check(member.data.size() <= limits_.member_bytes, "a member over the member limit");
    // The bytes are read, as digests and rules read them.
    std::uint8_t sum = 0;
    for (const std::uint8_t b : member.data) sum = static_cast<std::uint8_t>(sum + b);
    if (member.name == "quillo-fuzz-found" && sum == 0) return MemberFinding{{true, "found"}, true};
    return std::nullopt;
  }

 private:
  const ArchiveLimits& limits_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ArchiveLimits limits;
  limits.member_bytes = 1 << 20;
  limits.total_bytes = 8 << 20;
  limits.time = std::chrono::milliseconds(500);
  for (const ContainerKind kind : {ContainerKind::archive, ContainerKind::compressed}) {
    Judge judge(limits);
    const ArchiveOutcome outcome =
        scan_archive(std::span<const std::uint8_t>(data, size), kind, "input", limits, judge);
    fuzz::check(outcome.members <= limits.members + 1, "more members read than the limit");
  }
  return 0;
}
