/*
 * Looks in the data folder for a store that may be opened, then opens and keys it on the caller's
 * connection. The file checks come first, the password next and the database engine last, so the
 * earlier failures return without touching `db`.
 */
#include "store/ExistingStore.h"

#include <optional>
#include <vector>

#include "files/DataFolders.h"
#include "platform/TextCodec.h"
#include "platform/Wipe.h"
#include "store/CppSQLite3DB.h"
#include "store/PasswordSettings.h"
#include "store/StoreFiles.h"

std::string StorePathText() { return platform::WideToNarrowPath(DataFolderPath() + kStoreFileName); }

StoreOpen OpenExistingStore(const InstallSettings& settings, StoreAccess access, CppSQLite3DB& db,
                            std::string& detail) {
    const std::wstring path = DataFolderPath() + kStoreFileName;
    if (!FileExists(path)) return StoreOpen::Missing;
    if (const std::optional<std::wstring> foreign = ForeignStoreFile(path)) {
        detail = platform::WideToNarrowPath(*foreign);
        return StoreOpen::Foreign;
    }
    const bool debugMode = DebugMarkerPresent();
    std::vector<unsigned char> password;
    // Declared after `password`, so it is destroyed first, while the vector still exists, on every
    // way out.
    const platform::WipeOnExit wipePassword(password);
    if (!debugMode && !DatabasePasswordFrom(settings, password, detail)) return StoreOpen::SettingsError;

    try {
        const std::string file = platform::WideToSqlitePath(path);
        if (access == StoreAccess::Read)
            db.openReadOnly(file.c_str());
        else
            db.openExisting(file.c_str());
        // Must come before the table lookup below, which has to read encrypted pages.
        if (!debugMode) db.key(password.data(), static_cast<int>(password.size()));
        if (!db.tableExists(kStoreTableName)) throw CppSQLite3Exception(SQLITE_ERROR, "no table StatisOperationTable");
    } catch (const CppSQLite3Exception& e) {
        detail = e.errorMessage();
        try {
            db.close();
        } catch (...) {
        }
        // A reader cannot roll back what a killed writer left in the journal.
        const bool hotJournal = access == StoreAccess::Read && (e.errorCode() & 0xFF) == SQLITE_READONLY;
        // The mask keeps the primary result code: SQLITE_READONLY_ROLLBACK is 776, and 776 & 0xFF
        // is 8, SQLITE_READONLY.
        return hotJournal ? StoreOpen::Unfinished : StoreOpen::Unreadable;
    }
    return StoreOpen::Opened;
}
