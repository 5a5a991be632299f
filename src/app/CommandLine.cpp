#include "app/CommandLine.h"

#include <vector>

#include "hit/TextUtil.h"
#include "device/MacAddress.h"
#include "files/DiagnosticLog.h"

HitStatis g_CmdHit;

bool analyzeCmd(std::wstring strCmd) {
    LogPrintW(L"analyzeCmd(CString strCmd) begin");
    const std::vector<std::string> resultVec = SplitString("|", WideToUtf8(strCmd));
    if (resultVec.size() != 7) {
        LogPrintW(L"analyzeCmd(CString strCmd) resultVec.size()!=7 size=[%d]", static_cast<int>(resultVec.size()));
        return false;
    }
    int mode;
    if (resultVec[0] == "-start") {
        mode = 1;
    } else if (resultVec[0] == "-install") {
        mode = 0;
    } else {
        LogPrintA("analyzeCmd(CString strCmd) resultVec[0]=[%s]", resultVec[0].c_str());
        return false;
    }
    HitStatis hit;
    hit.number = std::to_string(mode);
    hit.value = std::to_string(1);
    hit.action_id = resultVec[1];
    hit.channel = resultVec[2];
    hit.uuid = resultVec[3];
    hit.version = resultVec[4];
    hit.product_name = resultVec[5];
    if (resultVec[6] != "user_id") hit.user_id = resultVec[6];
    hit.mac = WideToUtf8(GetMacAddress());
    g_CmdHit = std::move(hit);
    LogPrintW(L"analyzeCmd(CString strCmd) end");
    return true;
}
