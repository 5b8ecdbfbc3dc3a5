// The signature database loaded from any virus_db.json: it never crashes, keeps the file
// (untouched or copied aside), judges files with whatever patterns it took, and what it
// saves loads back to the same signatures.

#include "fuzz_support.h"
#include "scan/virus_database.h"

using namespace quillo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  const std::string_view input = fuzz::view_of(data, size);
  scratch.reset();
  scratch.write("virus_db.json", input);
  const std::filesystem::path flagged = scratch.write("sample/invoice.exe", "MZ worm body");
  const std::filesystem::path plain = scratch.write("sample/notes.txt", "plain text");

  VirusDatabase db(scratch.path());
  fuzz::check_file_kept("virus_db.json", input);
  (void)db.check_file(flagged);
  (void)db.check_file(plain);

  if (!db.save_database()) fuzz::fail("saving the loaded signatures failed");
  const Signatures& first = db.signatures();
  VirusDatabase again(scratch.path());
  const Signatures& second = again.signatures();
  fuzz::check(first.md5.texts() == second.md5.texts() &&
                  first.sha256.texts() == second.sha256.texts() &&
                  first.patterns == second.patterns,
              "saved signatures load back different");
  return 0;
}
