// The installer's check of a settings file it is given to copy (SETTINGS_FILE): the file must be
// readable as a whole and its password values sound, or the installation fails before anything on
// the machine changes; every line of it that is not understood is named for the record.
#pragma once

#include <string>
#include <vector>

namespace setup {

struct CheckedSettingsFile {
    std::string text;                // the file's bytes, to copy; empty when the file is refused
    std::string error;               // why the file is refused (one line); empty when it is not
    std::vector<std::string> notes;  // one line per line of the file not understood, in file order
};

// Reads and checks the settings file at `source`. Never throws but std::bad_alloc.
CheckedSettingsFile CheckSettingsFile(const std::string& source);

}  // namespace setup
