// The vault loaded from any quarantine.json: it never crashes, keeps the file (untouched
// or copied aside), reads every entry tolerantly, and what it saves loads back the same.
// Only reading operations run: restore and delete act on paths the input names.

#include "fuzz_support.h"
#include "quarantine/quarantine_system.h"

using namespace quillo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  const std::string_view input = fuzz::view_of(data, size);
  scratch.reset();
  scratch.write("quarantine/quarantine.json", input);

  QuarantineSystem vault(scratch.path());
  fuzz::check_file_kept("quarantine/quarantine.json", input);
  const QuarantineInfo info = vault.get_quarantine_info();
  fuzz::check(info.files.size() == vault.size(), "info lists a different number of entries");
  fuzz::check(info.total_files >= 0 && info.total_files <= static_cast<long long>(vault.size()),
              "total_files out of range");

  if (vault.size() > 0 && vault.save_quarantine_db()) {
    const std::string saved = fuzz::bytes_of(vault.quarantine_db());
    QuarantineSystem again(scratch.path());
    fuzz::check(again.size() == vault.size(), "saved index loads back a different size");
    fuzz::check(again.save_quarantine_db() && fuzz::bytes_of(again.quarantine_db()) == saved,
                "saved index does not load back the same");
  }
  return 0;
}
