/*
 * Asks the switches in a fixed order and returns at the first that is off, so the reason names one
 * switch even when several apply.
 */
#include "files/CollectionSwitch.h"

#include <optional>
#include <utility>

#include "platform/Environment.h"
#include "platform/MachinePolicy.h"

namespace {

CollectionState Off(CollectionSwitch offBy, std::string reason) { return {offBy, std::move(reason)}; }

}  // namespace

CollectionState ReadCollectionSwitch(const InstallSettings& settings) {
    // Comes first, so a machine-wide "off" holds whatever the settings file says. Zero does not
    // force collection on; it only passes the decision to the next switch.
    switch (platform::ReadMachinePolicy(kCollectionPolicyKey, kCollectionPolicyValue)) {
        case platform::PolicyValue::NonZero:
            return Off(CollectionSwitch::MachinePolicy, "machine policy DisableCollection");
        case platform::PolicyValue::Other:
            return Off(CollectionSwitch::MachinePolicy, "machine policy DisableCollection (not a number)");
        case platform::PolicyValue::NotSet:
        case platform::PolicyValue::Zero: break;
    }
    std::string error;
    switch (settings.CollectionSetting(error)) {
        case InstallSettings::Collection::Off:
            return Off(CollectionSwitch::Setting, "setting collection = off in " + settings.path());
        case InstallSettings::Collection::Malformed: return Off(CollectionSwitch::MalformedSetting, error);
        case InstallSettings::Collection::On: break;
    }
    const std::optional<std::string> doNotTrack = platform::GetEnvironmentVariable("DO_NOT_TRACK");
    // Unset, empty and exactly "0" leave collection on; "false" or "00" turn it off. The reason
    // quotes the value only when it is "1", so arbitrary environment text stays out of the
    // message.
    if (doNotTrack && !doNotTrack->empty() && *doNotTrack != "0")
        return Off(CollectionSwitch::DoNotTrack,
                   *doNotTrack == "1" ? "DO_NOT_TRACK=1 in the environment" : "DO_NOT_TRACK set in the environment");
    return {};
}
