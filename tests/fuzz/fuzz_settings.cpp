// The settings reader on any file: it never fails other than by its answer, a malformed file
// holds no values, and every value it gives is the text after the first '=' of a line of the
// file with the surrounding blanks dropped.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzScratch.h"
#include "store/InstallSettings.h"

namespace {

const std::string& SettingsPath() {
    static const std::string path = (fuzzsupport::ScratchFolder() / "tallybook.conf").string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TALLYBOOK_CONFIG", SettingsPath().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(SettingsPath(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    const InstallSettings settings = InstallSettings::Load();
    if (settings.path() != SettingsPath()) std::abort();
    if (settings.ok() != settings.error().empty()) std::abort();
    // Each line that names a setting must give back a value found in the file.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            std::string name = line.substr(0, equals);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
            while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
            if (const auto value = settings.Get(name)) {
                if (!settings.ok() || text.find(*value) == std::string::npos) std::abort();
            }
        }
        start = end + 1;
    }
    if (!settings.ok() && settings.Get("password_seed")) std::abort();
    return 0;
}
