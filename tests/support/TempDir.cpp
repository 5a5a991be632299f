/*
 * Gives a test its own folder, its own value for an environment variable and a data root whose log
 * it can read back. The scoped types make their change in the constructor and undo it in the
 * destructor, so objects that overlap on one variable must end in reverse order of creation.
 * ScopedDataRoot holds a ScopedEnv and reads the log in three layers: raw bytes, then text with
 * plain line feeds, then messages without stamps.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "support/WideText.h"
#endif

namespace testsupport {

namespace {

// Sets (nullopt: removes) a variable of this process's environment.
void SetVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // Both the C runtime's copy (what getenv sees) and the system's copy (what
    // GetEnvironmentVariableW and child processes see). The runtime cannot hold an empty value
    // and removes the variable instead, so the system's copy is set last.
    const std::wstring wideName = Widen(name);
    const std::wstring wideValue = value ? Widen(*value) : std::wstring();
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    // A null pointer removes the variable, while an empty string leaves it set with an empty
    // value.
    SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
#else
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
#endif
}

std::optional<std::string> GetVariable(const std::string& name) {
#ifdef _WIN32
    const std::wstring wideName = Widen(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    // The first call counts the terminating NUL and this one does not: for "abc" size is 4 and
    // length 3, so the resize drops the NUL. A variable set to nothing gives size 1 and comes back
    // as an empty string, not as nullopt.
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(length);
    return Narrow(value);
#else
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
#endif
}

}  // namespace

TempDir::TempDir() {
    // create_directory makes the folder or fails when the name is taken: try fresh names.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("tallybook-test-" + std::to_string(random() % 1000000000));
        std::error_code ec;
        // False means either a taken name or an error; both lead to the next name, and the loop
        // gives up after 100.
        if (std::filesystem::create_directory(candidate, ec)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only folders removable again before removing the tree.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // permissions() follows links, so a link to a folder outside the tree must be skipped or
        // its target would be changed. The change happens before the iterator advances into the
        // folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

// old_ is read through name_, so name_ has to stay declared first, and the read must come before
// the body overwrites the variable.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(GetVariable(name_)) {
    SetVariable(name_, value);
}

ScopedEnv::~ScopedEnv() { SetVariable(name_, old_); }

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScopedDataRoot::ScopedDataRoot(const std::filesystem::path& root)
    : root_(root), env_("TALLYBOOK_COMMON_APPDATA", root.string()) {}

std::filesystem::path ScopedDataRoot::dataFolder() const { return root_ / "Mervo Sheafworks"; }
std::filesystem::path ScopedDataRoot::logFolder() const { return dataFolder() / "Log"; }

void ScopedDataRoot::EnableLog() const {
    std::filesystem::create_directories(logFolder());
    WriteFileBytes(logFolder() / "log.lib", "");
}

void ScopedDataRoot::DisableLog() const {
    std::error_code ec;
    std::filesystem::remove(logFolder() / "log.lib", ec);
}

std::string ScopedDataRoot::LogBytes() const { return ReadFileBytes(logFolder() / "Tallybook.txt"); }

std::string ScopedDataRoot::LogText() const {
    std::string text = LogBytes();
    std::string::size_type out = 0;
    // Compacts the text in place; out never passes in. "a\r\nb" becomes "a\nb", while a carriage
    // return without a line feed after it stays.
    for (std::string::size_type in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
    return text;
}

std::vector<std::string> ScopedDataRoot::LogMessages() const {
    std::vector<std::string> messages;
    const std::string text = LogText();
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // A last line without a line feed still counts. "a\nb\n" gives two messages, since start
        // then equals the size and the loop ends without an empty third.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Cuts through the first ']' only, so brackets later in the message survive:
        // "[stamp]number = [1]" becomes "number = [1]".
        if (!line.empty() && line[0] == '[' && line.find(']') != std::string::npos) line.erase(0, line.find(']') + 1);
        messages.push_back(std::move(line));
        start = end + 1;
    }
    return messages;
}

}  // namespace testsupport
