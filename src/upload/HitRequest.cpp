#include "upload/HitRequest.h"

#include <nlohmann/json.hpp>

#include "files/DiagnosticLog.h"
#include "store/zr_StatisticDB.h"
#include "upload/RequestDocumentWriter.h"

namespace {

nlohmann::json HitLines(const std::vector<HitStatis>& batch) {
    nlohmann::json root;  // null; the first push_back makes it an array
    for (const HitStatis& hit : batch) root.push_back(HitLine(hit));
    return root;
}

}  // namespace

std::string HitLine(const HitStatis& hit) {
    std::string line;
    for (const std::string* field : {&hit.create_time, &hit.action_id, &hit.value, &hit.uuid, &hit.mac,
                                     &hit.version, &hit.channel, &hit.product_name}) {
        line += *field;
        line += '$';
    }
    line += hit.user_id;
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
    const nlohmann::json root = HitLines(records);
    LogPrintA("ConstructHITRequest FINISH");
    return WriteRequestDocument(root);
}
