/*
 * Turns stored hits into the text of one upload: the store gives a batch, each hit becomes one
 * line, and WriteRequestDocument makes the lines a JSON array. The batch goes back to the caller
 * too, which needs its ids to delete the rows afterwards.
 */
#include "upload/HitRequest.h"

#include "files/DiagnosticLog.h"
#include "hit/HitColumns.h"
#include "store/zr_StatisticDB.h"
#include "upload/RequestDocumentWriter.h"

std::string HitLine(const HitStatis& hit) {
    std::string line;
    bool first = true;
    for (const HitColumn& column : kHitColumns) {
        if (!column.sent) continue;
        // A flag rather than a test for an empty line, so that an empty first value keeps its
        // place: "" then "a" gives "$a".
        if (!first) line += '$';
        line += hit.*column.field;
        first = false;
    }
    return line;
}

std::string HitRequestDocument(const std::vector<HitStatis>& batch) {
    if (batch.empty()) return {};
    std::vector<std::string> lines;
    lines.reserve(batch.size());
    for (const HitStatis& hit : batch) lines.push_back(HitLine(hit));
    return WriteRequestDocument(lines);
}

std::string ConstructHITRequest(std::vector<HitStatis>& records) {
    return ConstructHITRequest(*zr_StatisticDB::GetInstance(), records);
}

std::string ConstructHITRequest(zr_StatisticDB& store, std::vector<HitStatis>& records) {
    records = store.SelectStatisOperationTable(kHitBatchSize);
    if (records.empty()) {
        LogPrintA("ConstructHITRequest  is empty");
        return {};
    }
    LogPrintA("ConstructHITRequest FINISH");
    return HitRequestDocument(records);
}
