/*
 * Runs one upload: open a client, read a batch, post it, and delete its rows once the server has
 * confirmed them. Each earlier exit leaves the rows in the store, so the next run can send them
 * again.
 */
#include "upload/UploadCycle.h"

#include <memory>
#include <string>
#include <vector>

#include "files/DiagnosticLog.h"
#include "store/zr_StatisticDB.h"
#include "upload/CHttpClient.h"
#include "upload/HitRequest.h"
#include "upload/StatisticsUrl.h"

namespace {

constexpr std::uint32_t kPostTimeoutMs = 5000;
constexpr std::uint32_t kPostConnectRetries = 3;

// Ids 3, 7 and 9 give "3,7,9", the list the delete call takes.
std::string JoinIds(const std::vector<HitStatis>& batch) {
    std::string ids;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i > 0) ids += ',';
        ids += batch[i].id;
    }
    return ids;
}

}  // namespace

bool SendHITStatis(zr_StatisticDB& store, const InstallSettings& settings, const std::atomic<bool>* cancel) {
    std::unique_ptr<CHttpClient> client;
    try {
        client = std::make_unique<CHttpClient>(StatisticsUrl(settings), cancel);
    } catch (const platform::InternetError&) {
        return false;  // no session: the rows wait for a later run
    }

    std::vector<HitStatis> batch;
    const std::string request = ConstructHITRequest(store, batch);
    if (request.empty() || batch.empty()) {
        LogPrintW(L"CPostUserLogger::SendHITStatis postData is NULL");
        return false;
    }

    std::string reply;
    client->Post(request, reply, kPostTimeoutMs, kPostConnectRetries);
    // Post's result code is not needed: the reply stays empty unless the exchange completed, so
    // this exact text covers both.
    if (reply != "success") return false;

    // Names just the ids that were sent, so hits stored during the post are kept.
    store.DeleteStatisOperationTable(JoinIds(batch));
    LogPrintA("CUploadLog::SendHITStatis  Delete DB Data");
    return true;
}
