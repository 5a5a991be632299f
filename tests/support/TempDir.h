// Test helpers: a temporary folder removed at the end of a test, and scoped environment variables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) one environment variable and restores it on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The whole content of a file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);
// Writes `bytes` to `path`, replacing any content.
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// Points the data folder at `root` (TALLYBOOK_COMMON_APPDATA) for the lifetime of the object;
// returns the data folder path "<root>/Mervo Sheafworks/".
class ScopedDataRoot {
public:
    explicit ScopedDataRoot(const std::filesystem::path& root);
    std::filesystem::path dataFolder() const;
    std::filesystem::path logFolder() const;
    // Creates the log folder and the marker log.lib in it.
    void EnableLog() const;
    void DisableLog() const;
    // The log's text with each line end as one line feed (the file has CR LF on Windows).
    std::string LogText() const;
    // The log file's bytes as they are.
    std::string LogBytes() const;
    // The log's lines with the time stamp in front of each entry removed.
    std::vector<std::string> LogMessages() const;

private:
    std::filesystem::path root_;
    ScopedEnv env_;
};

}  // namespace testsupport
