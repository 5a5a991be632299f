// Installation settings: "name = value" lines read from the settings file
// (TALLYBOOK_CONFIG, or the platform's default path). The store reads the database password
// settings from them, the upload its URL and the run whether collection is on; a run reads the
// file once (RunScope).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// File format: one "name = value" per line, split at the first '='; blanks around name and
// value are dropped; lines whose first non-blank character is '#' and blank lines are skipped.
// There are no trailing comments ('#' may appear inside a value). Names are letters, digits,
// '_', '-' and '.'; a name given twice or a line without '=' makes the whole file malformed.
// Names are case-sensitive: a line whose name is none of the settings the program reads (a
// misspelt name, or a setting's name in another case) is not understood. It is kept and listed
// (notUnderstood()) but sets nothing; only a line naming collection in another case with a value
// other than "on" counts, as collection off (see CollectionSetting).
class InstallSettings {
public:
    // The largest settings file read (a real one holds a few hundred bytes).
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;

    // The settings file path: $TALLYBOOK_CONFIG when set and not empty, otherwise the
    // platform's default (platform::DefaultSettingsPath: the compiled-in TALLYBOOK_CONFIG_PATH,
    // normally /etc/tallybook/tallybook.conf; on Windows C:\ProgramData\Tallybook\tallybook.conf).
    static std::string FilePath();

    // Reads the file at `path`. Never throws and never blocks: only a regular file of at most
    // kMaxFileBytes is read. A missing, unreadable, oversized or malformed file, or something
    // that is not a regular file (a folder, a fifo, a device), gives an object whose ok() is
    // false, whose error() says in one line which file and why ("settings file <path> cannot be
    // read: not a regular file"), and which holds no values.
    static InstallSettings Load(const std::string& path);
    // Reads FilePath() afresh, as above.
    static InstallSettings Load();

    // The settings of this run: those held by the current RunScope, or, without one, Load().
    static InstallSettings Current();

    // Makes settings the run's settings for a scope's life (see below).
    class RunScope;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // The raw value of a setting, when the file names it.
    std::optional<std::string> Get(const std::string& name) const;

    // One line per line of the file that is not understood, in file order: a line that is not
    // "name = value" ("line 3 of <path> is not a \"name = value\" line") or that names no setting
    // of the program ("line 3 of <path>: \"colection\" is not a setting", with "(names are
    // case-sensitive: collection)" when it is one in another case). Also for a malformed file.
    const std::vector<std::string>& notUnderstood() const { return notUnderstood_; }

    // The "collection" setting: "on" (also when the file does not name it, or names nothing
    // because it cannot be read) or "off". Any other value is Malformed, with `error` naming the
    // setting and the file (never the value); the caller counts it as off. So is a file that was
    // read but is malformed (a setting given twice, a line that is not "name = value") when any
    // line of it gives collection another value than "on": `error` is then error() and says so.
    // A line naming collection in another case ("Collection = off") with a value other than "on"
    // is Malformed too, `error` naming that line: when in doubt, nothing is sent.
    enum class Collection { On, Off, Malformed };
    Collection CollectionSetting(std::string& error) const;

private:
    std::string path_;
    std::string error_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> notUnderstood_;
    bool collectionLineNotOn_ = false;  // a line gives collection (in any case) another value than "on"
    std::string miscasedCollection_;    // the first line naming collection in another case, not "on"
};

// Makes `settings` the run's settings for the scope's life, so that the file is read once per
// run however many parts ask. An inner scope stands in for the outer one until it ends; make
// scopes before other threads start.
class InstallSettings::RunScope {
public:
    explicit RunScope(InstallSettings settings);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    const InstallSettings settings_;
    const InstallSettings* previous_;
};
