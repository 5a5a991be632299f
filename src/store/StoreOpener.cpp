#include "store/StoreOpener.h"

#include <optional>
#include <vector>

#include "files/DataFolders.h"
#include "files/DiagnosticLog.h"
#include "hit/TextUtil.h"
#include "platform/TextCodec.h"
#include "platform/Wipe.h"
#include "store/CppSQLite3DB.h"
#include "store/PasswordSettings.h"
#include "store/StoreFiles.h"

std::string StorePathText() { return platform::WideToNarrowPath(DataFolderPath() + kStoreFileName); }

StoreOpen OpenStore(const InstallSettings& settings, StoreAccess access, CppSQLite3DB& db, std::string& detail) {
    detail.clear();
    const bool create = access == StoreAccess::Create;
    // A run leaves the data folder and its Log folder in place; the tool makes nothing.
    const std::wstring path = (create ? GetDataFolder() : DataFolderPath()) + kStoreFileName;
    if (create) GetLogFolder();
    const bool exists = FileExists(path);
    if (!exists && !create) return StoreOpen::Missing;
    // Only our own store is opened: whatever else stands at its name or its journal's name is
    // left alone.
    if (const std::optional<std::wstring> foreign = ForeignStoreFile(path)) {
        detail = platform::WideToNarrowPath(*foreign);
        return StoreOpen::Foreign;
    }
    const bool plain = DebugMarkerPresent();
    std::vector<unsigned char> password;
    const platform::WipeOnExit wipePassword(password);
    // Checked in debug mode too, so that a broken installation can be named.
    if (!DatabasePasswordFrom(settings, password, detail) && !plain) return StoreOpen::SettingsError;

    try {
        const std::string file = platform::WideToSqlitePath(path);
        const int passwordLength = static_cast<int>(password.size());
        if (!exists) {
            const int32_t created = CreateLimitedAccessFileByAdmin(path);
            LogPrintW(L"ServiceWorkerThread CreateLimitedAccessFileByAdmin err = [%d]", static_cast<int>(created));
            db.open(file.c_str());
            if (!plain) db.rekey(password.data(), passwordLength);
            return StoreOpen::Opened;
        }
        if (access == StoreAccess::Read)
            db.openReadOnly(file.c_str());
        else if (access == StoreAccess::Write)
            db.openExisting(file.c_str());
        else
            db.open(file.c_str());
        if (!plain) db.key(password.data(), passwordLength);
        // A run makes the table itself; the tool needs it there.
        if (!create && !db.tableExists(kStoreTableName))
            throw CppSQLite3Exception(SQLITE_ERROR, "no table StatisOperationTable");
    } catch (const CppSQLite3Exception& e) {
        detail = e.errorMessage();
        try {
            db.close();
        } catch (...) {}
        if (create) {
            LogPrintW(L"Open DB err  Err=[%d],msg=[%s]", e.errorCode(), Utf8ToWide(e.errorMessage()).c_str());
            return StoreOpen::Unreadable;
        }
        // A reader cannot roll back what a killed writer left in the journal.
        const bool hotJournal = access == StoreAccess::Read && (e.errorCode() & 0xFF) == SQLITE_READONLY;
        return hotJournal ? StoreOpen::Unfinished : StoreOpen::Unreadable;
    }
    return StoreOpen::Opened;
}
