// Installation settings: "name = value" lines read from the settings file
// (TALLYBOOK_CONFIG, or the platform's default path).
#pragma once

#include <map>
#include <optional>
#include <string>

// File format: one "name = value" per line, split at the first '='; blanks around name and
// value are dropped; lines whose first non-blank character is '#' and blank lines are skipped.
// There are no trailing comments ('#' may appear inside a value). Names are letters, digits,
// '_', '-' and '.'; a name given twice or a line without '=' makes the whole file malformed.
class InstallSettings {
public:
    // The settings file path: $TALLYBOOK_CONFIG when set and not empty, otherwise the
    // platform's default (platform::DefaultSettingsPath: the compiled-in TALLYBOOK_CONFIG_PATH,
    // normally /etc/tallybook/tallybook.conf; on Windows tallybook.conf beside Tallybook.exe).
    static std::string FilePath();

    // Reads FilePath() afresh. Never throws: a missing, unreadable or malformed file gives an
    // object whose ok() is false, whose error() says what is wrong and where the file was
    // looked for, and which holds no values.
    static InstallSettings Load();

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // The raw value of a setting, when the file names it.
    std::optional<std::string> Get(const std::string& name) const;

private:
    std::string path_;
    std::string error_;
    std::map<std::string, std::string> values_;
};
