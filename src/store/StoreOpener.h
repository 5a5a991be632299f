// The one way to open the statistics store: the foreign-file check, the diagnostic marker test,
// the password derived from the installation settings and the key, for a run (which may create
// the store) and for the operator tool (which only opens the existing one).
#pragma once

#include <string>

#include "files/InstallSettings.h"

class CppSQLite3DB;

// How an open of the store went.
enum class StoreOpen {
    Opened,
    Missing,        // no store file (or the data folder cannot be searched); never for Create
    Foreign,        // the store or its journal is not a plain file of ours: left alone
    SettingsError,  // the password settings are missing or malformed (keyed store only)
    Unreadable,     // the engine refused the file: wrong key, plain or damaged file, no table
    Unfinished,     // a hot journal waits for a writer to roll an interrupted write back (Read only)
};

enum class StoreAccess {
    Read,    // the existing store, read-only; nothing is created, written or logged
    Write,   // the existing store, for writing; nothing is created or logged
    Create,  // a run's open: the data and log folders are made, the store file created (with its
             // restricted access list, logged) and keyed when missing; the caller creates the table
};

// Opens the store of the data folder on `db`, keyed with the password derived from `settings`
// unless the diagnostic marker is present (the store is then kept without encryption). Anything
// but Opened leaves `db` closed, with `detail` saying why: the settings error, the foreign file's
// path, or the engine's message. With the marker present a settings error does not stop the
// open, since only a keyed store needs the settings: `detail` still names it (Opened, non-empty
// `detail`), so that the log can say the installation is broken.
StoreOpen OpenStore(const InstallSettings& settings, StoreAccess access, CppSQLite3DB& db, std::string& detail);

// The store's path (DataFolderPath and the store's name) as the system's narrow text, for messages.
std::string StorePathText();
