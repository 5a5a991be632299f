/*
 * Turns the text of a settings file into name and value pairs and decides from them whether
 * collection is on. Load trims and checks each line, gathers complaints, and at the end discards
 * all values if a fault was found, while keeping the evidence about collection that
 * CollectionSetting weighs later. Current hands out the settings of the innermost RunScope through
 * a shared pointer that scopes save and restore, or reads the file when no scope exists.
 */
#include "files/InstallSettings.h"

#include <cstddef>
#include <utility>

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

namespace {

// Lines are split at '\n' alone, so counting '\r' as a blank is what removes the rest of a CR LF
// line end.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool IsValidName(const std::string& name) {
    // Load passes an empty name for a line without '=', so this test also rejects such lines.
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Every name a part of the program reads: the store's password, the upload's URL, the collection
// switch and the recording library's limits.
constexpr const char* kSettingNames[] = {"password_seed", "password_key", "password_iv",    "statistics_url",
                                         "collection",    "queue_limit",  "upload_interval"};

bool SameIgnoringCase(const std::string& a, const char* b) {
    const std::size_t length = std::char_traits<char>::length(b);
    if (a.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The setting `name` names in another case; null when it names one exactly or none at all.
const char* SettingInAnotherCase(const std::string& name) {
    for (const char* known : kSettingNames)
        if (SameIgnoringCase(name, known) && name != known) return known;
    return nullptr;
}

bool IsSettingName(const std::string& name) {
    for (const char* known : kSettingNames)
        if (name == known) return true;
    return false;
}

// Why a settings file was not read, for the error line.
std::string Why(platform::SmallFileStatus status) {
    switch (status) {
        case platform::SmallFileStatus::Missing: return "no such file";
        case platform::SmallFileStatus::Denied: return "permission denied";
        case platform::SmallFileStatus::NotRegular: return "not a regular file";
        case platform::SmallFileStatus::TooLarge:
            return "larger than " + std::to_string(InstallSettings::kMaxFileBytes) + " bytes";
        case platform::SmallFileStatus::Read:
        case platform::SmallFileStatus::Failed: break;
    }
    return "read error";
}

}  // namespace

std::string InstallSettings::FilePath() {
    const auto fromEnvironment = platform::GetEnvironmentVariable("TALLYBOOK_CONFIG");
    // A variable that is set but empty counts as not set.
    if (fromEnvironment && !fromEnvironment->empty()) return *fromEnvironment;
    return platform::DefaultSettingsPath();
}

namespace {

// The settings of the RunScope in force, if any; the scope owns them.
const InstallSettings* g_runSettings = nullptr;

}  // namespace

InstallSettings::RunScope::RunScope(InstallSettings settings)
    : settings_(std::move(settings)), previous_(g_runSettings) {
    // The previous pointer was saved in the initializer list before this assignment. Scopes must
    // end in reverse order of creation, or the destructor would put back a pointer to settings
    // that are already gone.
    g_runSettings = &settings_;
}

InstallSettings::RunScope::~RunScope() { g_runSettings = previous_; }

// Returns a copy, which stays usable after the scope ends. Without a scope every call reads the
// file again.
InstallSettings InstallSettings::Current() { return g_runSettings ? *g_runSettings : Load(); }

InstallSettings InstallSettings::Load() { return Load(FilePath()); }

InstallSettings InstallSettings::Load(const std::string& path) {
    InstallSettings settings;
    settings.path_ = path;
    const platform::SmallFile file = platform::ReadSmallFile(platform::PathTextToWide(settings.path_), kMaxFileBytes);
    if (file.status != platform::SmallFileStatus::Read) {
        settings.error_ = "settings file " + settings.path_ + " cannot be read: " + Why(file.status);
        return settings;
    }
    const std::string* text = &file.bytes;

    // Every line is read, also after the first fault: a file that cannot be read as a whole must
    // still not turn collection on when a line of it turns collection off.
    std::string fault;
    std::size_t start = 0;
    // Left in place, the mark would become part of the first name and IsValidName would refuse
    // that line.
    if (text->compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;  // a UTF-8 byte order mark
    int lineNumber = 0;
    // The comparison includes equality so that the text after the last line feed is handled too.
    // For "a=1\n", four bytes long, start goes from 0 to 4, reads an empty line there, and becomes
    // 5, which ends the loop.
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const std::string line = Trim(text->substr(start, end - start));
        ++lineNumber;
        start = end + 1;

        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        const std::string name = equals == std::string::npos ? std::string() : Trim(line.substr(0, equals));
        const std::string where = "line " + std::to_string(lineNumber) + " of " + settings.path_;
        // Past this check '=' is known to be present, so equals + 1 below is a valid position.
        if (!IsValidName(name)) {
            settings.notUnderstood_.push_back(where + " is not a \"name = value\" line");
            if (fault.empty()) fault = settings.notUnderstood_.back();
            continue;
        }
        std::string value = Trim(line.substr(equals + 1));
        const char* meant = SettingInAnotherCase(name);
        if (meant != nullptr)
            settings.notUnderstood_.push_back(where + ": \"" + name +
                                              "\" is not a setting (names are case-sensitive: " + meant + ")");
        else if (!IsSettingName(name))
            settings.notUnderstood_.push_back(where + ": \"" + name + "\" is not a setting");
        const bool miscasedCollection = meant != nullptr && std::string(meant) == "collection";
        // An empty value is also not "on", so "collection =" sets the flag.
        if ((name == "collection" || miscasedCollection) && value != "on") {
            settings.collectionLineNotOn_ = true;
            // back() is the complaint pushed for this same line just above; only the first such
            // line is kept.
            if (miscasedCollection && settings.miscasedCollection_.empty())
                settings.miscasedCollection_ = settings.notUnderstood_.back() + ", and its value is not on";
        }
        // emplace keeps the first value and reports a repeat. It also stores names that are no
        // setting, under their own spelling, so an unknown name given twice is a fault too,
        // whereas "Collection" beside "collection" is not a repeat.
        if (!settings.values_.emplace(name, std::move(value)).second && fault.empty())
            fault = "setting " + name + " is given twice in " + settings.path_;
    }
    // Only the values go. The list of complaints and both collection findings survive, because
    // CollectionSetting needs them for a malformed file.
    if (!fault.empty()) {
        settings.error_ = std::move(fault);
        settings.values_.clear();
    }
    return settings;
}

std::optional<std::string> InstallSettings::Get(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

InstallSettings::Collection InstallSettings::CollectionSetting(std::string& error) const {
    // Must come before the lookup: the values of a malformed file are cleared, so Get would find
    // nothing and the answer would be On. With "collection = off" given twice, this branch answers
    // Malformed instead. A file that could not be read never sets the flag and falls through to
    // On.
    if (!ok() && collectionLineNotOn_) {
        error = error_ + ", and a line of it turns collection off";
        return Collection::Malformed;
    }
    if (!miscasedCollection_.empty()) {
        error = miscasedCollection_;
        return Collection::Malformed;
    }
    const std::optional<std::string> value = Get("collection");
    if (!value || *value == "on") return Collection::On;
    if (*value == "off") return Collection::Off;
    error = "setting collection in " + path_ + " must be on or off";
    return Collection::Malformed;
}
