// Start-up recovery from any quarantine_pending.json: it never crashes, and however the
// journal names its paths ("$D" stands for the sandbox, and a bare name lies in the user's
// folder), nothing outside the vault folder changes and the vault's one file stays listed.

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "quarantine/quarantine_system.h"

using namespace quillo;

namespace {

constexpr const char* VAULT_FILE = "data/quarantine/20240501_090307_00000000_worm.exe";

// The user's files the journal may aim at: a file, an identical copy of the vault file
// under the record's original name and under another, and a partial copy of a name no record
// has; a hard link of the user's file in the vault.
void plant(fuzz::Scratch& scratch) {
  const std::string base = scratch.path().string();
  scratch.write(VAULT_FILE, "worm");
  scratch.write("data/quarantine/quarantine.json",
                dump_json(Json::array({{{"original_path", base + "/user/worm.exe"},
                                        {"quarantine_path", base + "/" + VAULT_FILE},
                                        {"threat_info", "t"},
                                        {"restored", false}}})));
  scratch.write("user/F.txt", "victim");
  scratch.write("user/worm.exe", "worm");
  scratch.write("user/copy.exe", "worm");
  scratch.write("user/.notes.txt.part-abc123", "the user's notes");
  std::error_code ec;
  std::filesystem::create_hard_link(scratch.path() / "user/F.txt",
                                    scratch.path() / "data/quarantine/linked.txt", ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  scratch.reset();
  plant(scratch);
  scratch.write(std::string("data/") + QUARANTINE_PENDING_NAME,
                fuzz::in_scratch(fuzz::view_of(data, size)));
  // Bare names lie in the user's folder; libFuzzer's own relative paths need the old one back.
  static const int started_in = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (::chdir((scratch.path() / "user").c_str()) != 0) fuzz::fail("cannot enter the sandbox");
  const std::vector<std::string> user_before = fuzz::tree_of("user");

  QuarantineSystem vault(scratch.path() / "data");
  fuzz::check(fuzz::tree_of("user") == user_before, "recovery changed a file outside the vault");
  const std::string vault_file = (scratch.path() / VAULT_FILE).string();
  bool listed = false;
  for (const QuarantineRecord& record : vault.get_quarantine_info().files) {
    if (record.quarantine_path != vault_file) continue;
    listed = true;
    // Only a restore that had put an identical copy in place may finish.
    fuzz::check(record.restored ? !std::filesystem::exists(vault_file)
                                : fuzz::bytes_of(vault_file) == "worm",
                "the vault file is neither kept nor restored");
  }
  fuzz::check(listed, "the vault file is no longer listed");
  if (::fchdir(started_in) != 0) fuzz::fail("cannot leave the sandbox");
  return 0;
}
