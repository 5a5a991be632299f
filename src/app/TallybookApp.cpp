#include "app/TallybookApp.h"

#include <cwctype>

#include "app/CommandLine.h"
#include "app/RunSequence.h"
#include "files/DiagnosticLog.h"

namespace {
constexpr unsigned kRestartSupportOnly = 1;
}

std::wstring TrimCommandLine(const std::wstring& text) {
    size_t end = text.size();
    while (end > 0 && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
    size_t begin = 0;
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
    return text.substr(begin, end - begin);
}

CTallybookApp::CTallybookApp() { m_dwRestartManagerSupportFlags = kRestartSupportOnly; }

bool CTallybookApp::InitInstance() {
    const std::wstring strCmd = TrimCommandLine(m_lpCmdLine);
    LogPrintW(L"strCmd=%s", strCmd.c_str());
    if (analyzeCmd(strCmd)) RunStatistics();
    return false;
}

int CTallybookApp::ExitInstance() {
    ExitStatistics();
    return CAppBase::ExitInstance();
}
