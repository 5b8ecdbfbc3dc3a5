// The settings store loaded from any settings.json: it never crashes, keeps the file
// (untouched or copied aside), the merge keeps every default category and key that the
// file does not replace, the settings page fills all its values, and what it saves loads
// back the same.

#include "fuzz_support.h"
#include "settings/security_settings.h"
#include "settings/settings_form.h"

using namespace quillo;

namespace {

// Every default key is present after the merge unless the file replaced its category
// with something that is not a map.
void check_merge_keeps_defaults(const Json& merged, const Json& loaded) {
  for (const auto& [category, keys] : SecuritySettings::default_settings().items()) {
    fuzz::check(merged.contains(category), "merge lost a category", category);
    const Json& got = merged.at(category);
    if (loaded.contains(category) && !loaded.at(category).is_object()) {
      fuzz::check(got == loaded.at(category), "merge did not take a replaced category");
      continue;
    }
    for (const auto& [key, value] : keys.items()) {
      fuzz::check(got.contains(key), "merge lost a default key", category + "/" + key);
      const bool from_file = loaded.contains(category) && loaded.at(category).contains(key);
      if (!from_file) fuzz::check(got.at(key) == value, "merge changed a default", key);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Scratch& scratch = fuzz::Scratch::get();
  const std::string_view input = fuzz::view_of(data, size);
  scratch.reset();
  scratch.write("settings.json", input);

  SecuritySettings store(scratch.path());
  fuzz::check_file_kept("settings.json", input);
  const Result<Json> parsed = parse_json(input);
  if (parsed && parsed.value().is_object()) {
    check_merge_keeps_defaults(store.settings(), parsed.value());
  }

  SettingsForm form;
  form.load_settings_to_vars(store);
  for (const FormEntry& entry : form.entries) (void)entry.as_json();

  if (store.save_settings()) {
    SecuritySettings again(scratch.path());
    fuzz::check(again.settings() == store.settings(), "saved settings load back different");
  }
  return 0;
}
