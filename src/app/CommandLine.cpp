/*
 * Parses the argument into a local hit and moves it over the process-wide one as the last step, so
 * a refused argument changes nothing.
 */
#include "app/CommandLine.h"

#include "device/MacAddress.h"
#include "files/DiagnosticLog.h"
#include "hit/HitArgument.h"
#include "hit/TextUtil.h"

HitStatis g_CmdHit;

bool analyzeCmd(std::wstring strCmd) {
    LogPrintW(L"analyzeCmd(CString strCmd) begin");
    HitStatis hit;
    std::size_t fields = 0;
    std::string mode;
    switch (ParseHitArgument(WideToUtf8(strCmd), hit, fields, mode)) {
        case HitArgumentFault::FieldCount:
            LogPrintW(L"analyzeCmd(CString strCmd) resultVec.size()!=7 size=[%d]", static_cast<int>(fields));
            return false;
        case HitArgumentFault::Mode:
            LogPrintA("analyzeCmd(CString strCmd) resultVec[0]=[%s]", mode.c_str());
            return false;
        case HitArgumentFault::None: break;
    }
    // The MAC address is not one of the seven fields; it is looked up only after the argument was
    // accepted.
    hit.mac = WideToUtf8(GetMacAddress());
    g_CmdHit = std::move(hit);
    LogPrintW(L"analyzeCmd(CString strCmd) end");
    return true;
}
