#include "store/StoreFiles.h"

#include "files/DataFolders.h"
#include "store/CppSQLite3Query.h"

namespace {

void CopyField(const CppSQLite3Query& query, const char* name, std::string& field) {
    if (const char* value = query.fieldValue(name)) field = value;
}

}  // namespace

std::optional<std::wstring> ForeignStoreFile(const std::wstring& storePath) {
    for (const std::wstring& file : {storePath, storePath + kJournalSuffix})
        if (IsForeignFile(file)) return file;
    return std::nullopt;
}

HitStatis HitFromRow(const CppSQLite3Query& query) {
    HitStatis hit;
    CopyField(query, "id", hit.id);
    CopyField(query, "create_time", hit.create_time);
    CopyField(query, "action_id", hit.action_id);
    CopyField(query, "number", hit.number);
    CopyField(query, "value", hit.value);
    CopyField(query, "uuid", hit.uuid);
    CopyField(query, "mac", hit.mac);
    CopyField(query, "version", hit.version);
    CopyField(query, "channel", hit.channel);
    CopyField(query, "product_name", hit.product_name);
    CopyField(query, "user_id", hit.user_id);
    return hit;
}
