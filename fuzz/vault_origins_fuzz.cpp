// Restore and delete with any quarantine_origins.json: it never crashes, and however the
// origins name their folders ("$D" stands for the sandbox), a file goes back only to the
// folder its original path names, a missing folder is made only there, and a record of a
// file outside the vault is removed from the index without touching the file.

#include "fuzz_support.h"
#include "quarantine/quarantine_system.h"

using namespace quillo;

namespace {

constexpr const char* WORM = "data/quarantine/20240501_090307_00000000_worm.exe";
constexpr const char* TOOL = "data/quarantine/20240501_090307_11111111_tool.exe";

// Records of a file whose folder is there, one whose folder is gone, and one whose vault
// path is a user's file outside the vault.
void plant(fuzz::Scratch& scratch) {
  const std::string base = scratch.path().string() + "/";
  scratch.write(WORM, "worm");
  scratch.write(TOOL, "tool");
  const auto record = [&](const std::string& original, const std::string& in_vault) {
    return Json{{"original_path", base + original},
                {"quarantine_path", base + in_vault},
                {"threat_info", "t"},
                {"restored", false}};
  };
  scratch.write("data/quarantine/quarantine.json",
                dump_json(Json::array({record("user/place/worm.exe", WORM),
                                       record("user/gone/deeper/tool.exe", TOOL),
                                       record("user/other.exe", "user/victim.txt")})));
  scratch.write("user/victim.txt", "victim");
  std::error_code ec;
  std::filesystem::create_directories(scratch.path() / "user/place", ec);
  std::filesystem::create_directories(scratch.path() / "user/elsewhere", ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  scratch.reset();
  plant(scratch);
  scratch.write(std::string("data/") + QUARANTINE_ORIGINS_NAME,
                fuzz::in_scratch(fuzz::view_of(data, size)));
  const std::vector<std::string> before = fuzz::tree_of("user");

  QuarantineSystem vault(scratch.path() / "data");
  const bool worm_back = vault.restore_file(0).success;
  const bool tool_back = vault.restore_file(1).success;
  fuzz::check(!vault.restore_file(2).success, "a file outside the vault was restored");
  fuzz::check(vault.delete_file(2).success, "a record outside the vault cannot be removed");
  fuzz::check(vault.size() == 2, "delete removed another record");

  std::vector<std::string> expected = before;
  if (worm_back) expected.push_back("place/worm.exe = worm");
  if (tool_back) {
    for (const char* entry :
         {"gone = folder", "gone/deeper = folder", "gone/deeper/tool.exe = tool"}) {
      expected.push_back(entry);
    }
  }
  std::sort(expected.begin(), expected.end());
  fuzz::check(fuzz::tree_of("user") == expected, "a restore changed the user's files elsewhere");
  fuzz::check(std::filesystem::exists(scratch.path() / WORM) != worm_back,
              "the vault file is in two places or none");
  fuzz::check(std::filesystem::exists(scratch.path() / TOOL) != tool_back,
              "the vault file is in two places or none");
  return 0;
}
