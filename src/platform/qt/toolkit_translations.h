#pragma once

#include <string>

namespace quillo {

// Loads Qt's own translations for `language` ("zh_CN"), so standard buttons and the file
// and folder dialogs speak the interface's language: from the program's folder first
// ("translations" beside the executable, as the Windows build ships them), then from Qt's
// own folder. English is Qt's own and needs nothing. Returns an empty text when done, else
// what was missing. Needs the application object; a second call replaces the first's.
std::string install_toolkit_translations(const std::string& language);

// Loads the program's own texts for `language` ("en_US") from its resources (the Chinese
// texts are the sources and need nothing), before any window is built: the language of a
// running program changes at its next start. Returns false when the program has no such
// translation. A second call replaces the first's.
bool install_program_translations(const std::string& language);

}  // namespace quillo
