// Whether this run may collect at all: the installation settings, the environment of the run and
// the machine policy can each turn collection off. While it is off a run stores nothing, sends
// nothing and changes no file but its log.
#pragma once

#include <string>

#include "files/InstallSettings.h"

// Which switch turned collection off (the first of them in this order), or None while it is on.
enum class CollectionSwitch {
    None,
    MachinePolicy,     // the machine policy DisableCollection is not 0 (Windows)
    Setting,           // collection = off in the settings file
    MalformedSetting,  // collection has another value, or a line of a malformed settings file gives
                       // it one other than on: a settings error, counted as off
    DoNotTrack,        // DO_NOT_TRACK is set to anything but "" or "0"
};

struct CollectionState {
    CollectionSwitch offBy = CollectionSwitch::None;
    std::string reason;  // one line naming the switch (and for a malformed setting, the error); "" while on
    bool on() const { return offBy == CollectionSwitch::None; }
};

// The machine policy: the value DisableCollection under this key of the machine's policies.
inline constexpr const wchar_t* kCollectionPolicyKey = L"Mervo Sheafworks\\Tallybook";
inline constexpr const wchar_t* kCollectionPolicyValue = L"DisableCollection";

// Looks at the three switches once: the machine policy, `settings`, then DO_NOT_TRACK in the
// environment of this process. A policy value that is set but cannot be read as a number counts
// as off, as a malformed setting does: when in doubt, nothing is sent. Never fails.
CollectionState ReadCollectionSwitch(const InstallSettings& settings);
