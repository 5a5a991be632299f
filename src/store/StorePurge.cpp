#include "store/StorePurge.h"

#include "store/CppSQLite3DB.h"

bool PurgePendingHits(const InstallSettings& settings, StoreOpen& open, long long& deleted, std::string& detail) {
    CppSQLite3DB db;
    open = OpenStore(settings, StoreAccess::Write, db, detail);
    if (open != StoreOpen::Opened) return false;
    try {
        // Every connection of the layer has secure delete on; say so here too, since the
        // purge exists to make the text leave the file.
        db.execDML("PRAGMA secure_delete=ON;");
        deleted = db.execDML("delete from StatisOperationTable;");
        db.close();
        return true;
    } catch (const CppSQLite3Exception& e) {
        detail = e.errorMessage();
    }
    return false;
}
