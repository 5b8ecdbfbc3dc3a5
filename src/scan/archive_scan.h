#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/archive_limits.h"
#include "scan/virus_verdict.h"

namespace quillo {

class ContentFile;

// What a file's first bytes say it is: an archive of members, a single compressed stream
// (which may hold an archive), or neither. By content alone, never by name.
enum class ContainerKind { none, archive, compressed };
// The bytes that tell every kind apart: the ISO 9660 mark lies at 32769.
inline constexpr std::size_t ISO9660_MARK_AT = 32769;
inline constexpr std::size_t SNIFF_BYTES = 32 * 1024 + 8;
ContainerKind sniff_container(std::span<const std::uint8_t> head);

// One member as the judge sees it, in memory only: nothing of an archive is ever written.
struct ArchiveMember {
  std::string path;  // within the outermost archive, nested archives joined with "!"
  std::string name;  // its last name
  std::span<const std::uint8_t> data;
  bool complete = false;  // data is the whole member (else only its start, or nothing)
};

// A verdict on a member: a strong one (a digest, a rule) ends the reading of the archive.
struct MemberFinding {
  CheckVerdict verdict;
  bool strong = false;
};

class MemberJudge {
 public:
  virtual ~MemberJudge() = default;
  // Whether the member's whole content is wanted (for digests or rules); its first bytes
  // are read anyway, to find archives within.
  virtual bool wants_content(std::string_view name) const = 0;
  virtual std::optional<MemberFinding> judge(const ArchiveMember& member) = 0;
};

struct ArchiveOutcome {
  // The first strong and the first other finding, the member appended to the reason as
  // "{reason} [压缩包内: {member}]".
  std::optional<CheckVerdict> strong;
  std::optional<CheckVerdict> weak;
  std::string limit;       // the first limit reached, as said to the user
  std::string encrypted;   // the first encrypted member, not read
  std::string unreadable;  // why an archive could not be read to its end
  std::string unopened;    // the first member in a format not opened: "{member} ({format})"
  std::size_t members = 0;
  bool opened = false;  // the outermost archive could be read as one
  // Every member was read and judged as far as the judge wanted: no strong finding, limit,
  // stop, encrypted or unreadable member, read error, nor nested archive left unread ended
  // or thinned the reading. Reading the same bytes again would judge the same members.
  bool whole = false;
};

// Reads the members of the archive open as `file`, whose name is `file_name`, and judges
// each regular member. Links, devices, absolute names and ".." are only names here.
ArchiveOutcome scan_archive(const ContentFile& file, ContainerKind kind, std::string_view file_name,
                            const ArchiveLimits& limits, MemberJudge& judge,
                            const std::function<bool()>& keep_going = {});
// The same for an archive in memory.
ArchiveOutcome scan_archive(std::span<const std::uint8_t> data, ContainerKind kind,
                            std::string_view file_name, const ArchiveLimits& limits,
                            MemberJudge& judge, const std::function<bool()>& keep_going = {});

// The formats and filters this build of libarchive reads, as they are named to the user.
std::vector<std::string> readable_archive_formats();

// A container these first bytes name whose format this build does not open (cpio and rpm,
// whose reader is unsafe; a filter the library lacks), so its content goes unjudged.
std::optional<std::string> unopened_container(std::span<const std::uint8_t> head);

}  // namespace quillo
