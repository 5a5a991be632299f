#include "upload/HitRequest.h"

#include <json/value.h>

#include "files/DiagnosticLog.h"
#include "hit/HitColumns.h"
#include "store/zr_StatisticDB.h"
#include "upload/RequestDocumentWriter.h"

namespace {

Json::Value HitLines(const std::vector<HitStatis>& batch) {
    Json::Value root;  // null; the first append makes it an array
    for (const HitStatis& hit : batch) root.append(Json::Value(HitLine(hit)));
    return root;
}

}  // namespace

std::string HitLine(const HitStatis& hit) {
    std::string line;
    bool first = true;
    for (const HitColumn& column : kHitColumns) {
        if (!column.sent) continue;
        if (!first) line += '$';
        line += hit.*column.field;
        first = false;
    }
    return line;
}

std::string HitRequestDocument(const std::vector<HitStatis>& batch) {
    if (batch.empty()) return {};
    return WriteRequestDocument(HitLines(batch));
}

std::string ConstructHITRequest(std::vector<HitStatis>& records) {
    records = zr_StatisticDB::GetInstance()->SelectStatisOperationTable(kHitBatchSize);
    if (records.empty()) {
        LogPrintA("ConstructHITRequest  is empty");
        return {};
    }
    const Json::Value root = HitLines(records);
    LogPrintA("ConstructHITRequest FINISH");
    return WriteRequestDocument(root);
}
