// Opening the existing statistics store for the operator tool: read-only for looking, or for
// writing when it purges. Nothing is created: no folder, no file, no table.
#pragma once

#include <string>

#include "files/InstallSettings.h"

class CppSQLite3DB;

// How an open of the existing store went.
enum class StoreOpen {
    Opened,
    Missing,        // no store file (or the data folder cannot be searched)
    Foreign,        // the store or its journal is not a plain file of ours: left alone
    SettingsError,  // the password settings are missing or malformed (keyed store only)
    Unreadable,     // the engine refused the file: wrong key, plain or damaged file, no table
    Unfinished,     // a hot journal waits for a writer to roll an interrupted write back (reading only)
};

enum class StoreAccess { Read, Write };

// Opens the store of the data folder (DataFolderPath, created by nobody here) on `db`, keyed
// with the password derived from `settings` unless the diagnostic marker is present, as a run
// keys it. Anything but Opened leaves `db` closed, with `detail` saying why: the settings error,
// the foreign file's path, or the engine's message.
StoreOpen OpenExistingStore(const InstallSettings& settings, StoreAccess access, CppSQLite3DB& db, std::string& detail);

// The store's path (DataFolderPath and the store's name) as the system's narrow text, for messages.
std::string StorePathText();
