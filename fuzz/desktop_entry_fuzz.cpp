// The autostart registration read from any desktop entry: reading never fails on the
// content, and any program path registered reads back as the same path.

#include "fuzz_support.h"
#include "platform/autostart.h"
#include "platform/text_case.h"

using namespace quillo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  const std::string_view text = fuzz::view_of(data, size);
  scratch.reset();
  const XdgAutostart autostart(scratch.path() / "autostart");
  scratch.write(autostart.entry_path("Quillo").lexically_relative(scratch.path()), text);

  const Result<std::string> read = autostart.query_value("Quillo");
  fuzz::check(read.ok(), "a readable entry failed to read", read.error());

  // The same bytes as a program path: a path holds no NUL byte, and the entry file is text.
  const std::string program(text.substr(0, text.find('\0')));
  if (!is_valid_utf8(program)) {
    // Refused, and the entry stays as it was.
    fuzz::check(!autostart.set_value("Quillo", program).ok(),
                "a program path that is not UTF-8 was registered");
    fuzz::check(fuzz::bytes_of(autostart.entry_path("Quillo")) == text,
                "a refused registration changed the entry");
    return 0;
  }
  const Status set = autostart.set_value("Quillo", program);
  fuzz::check(set.ok(), "registering failed", set.error());
  const Result<std::string> again = autostart.query_value("Quillo");
  fuzz::check(again.ok() && again.value() == program, "registered program does not read back",
              again.ok() ? again.value() : again.error());
  return 0;
}
