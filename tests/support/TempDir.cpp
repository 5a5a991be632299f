#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallybook-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only folders removable again before removing the tree.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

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

std::string ScopedDataRoot::LogText() const { return ReadFileBytes(logFolder() / "Tallybook.txt"); }

std::vector<std::string> ScopedDataRoot::LogMessages() const {
    std::vector<std::string> messages;
    const std::string text = LogText();
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[' && line.find(']') != std::string::npos) line.erase(0, line.find(']') + 1);
        messages.push_back(std::move(line));
        start = end + 1;
    }
    return messages;
}

}  // namespace testsupport
