/*
 * Parses the settings and checks the password values before it fetches the bytes to copy, so each
 * refusal returns with the text still empty. Notes are stored ahead of the first refusal and
 * therefore accompany a refused file too.
 */
#include "setup/SettingsFileCheck.h"

#include "files/InstallSettings.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"
#include "store/PasswordSettings.h"

namespace setup {

CheckedSettingsFile CheckSettingsFile(const std::string& source) {
    CheckedSettingsFile checked;
    const InstallSettings settings = InstallSettings::Load(source);
    checked.notes = settings.notUnderstood();
    if (!settings.ok()) {
        checked.error = settings.error();
        return checked;
    }
    PasswordSettings values;
    if (!ReadPasswordSettings(settings, values, checked.error)) return checked;
    const platform::SmallFile file =
        platform::ReadSmallFile(platform::PathTextToWide(source), InstallSettings::kMaxFileBytes);
    if (file.status != platform::SmallFileStatus::Read) {
        checked.error = "settings file " + source + " cannot be read";
        return checked;
    }
    // The raw bytes, not a text rebuilt from the parsed values, so comments and layout survive the
    // copy.
    checked.text = file.bytes;
    return checked;
}

}  // namespace setup
