#include "app/TallybookApp.h"

#include "app/CommandLine.h"
#include "app/RunSequence.h"
#include "files/DiagnosticLog.h"

namespace {

constexpr unsigned kRestartSupportOnly = 1;

// White space as the Windows runtime's iswspace answers it, written out so that every system
// trims alike (glibc's C locale knows only the first six): the C locale's blanks and controls,
// the Unicode space separators and the line and paragraph separators. U+0085 (next line) and
// U+200B (zero width space) are not white space here.
bool IsCommandLineSpace(wchar_t c) {
    switch (static_cast<char32_t>(c)) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;  // en quad to hair space
    }
}

}  // namespace

std::wstring TrimCommandLine(const std::wstring& text) {
    size_t end = text.size();
    while (end > 0 && IsCommandLineSpace(text[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && IsCommandLineSpace(text[begin])) ++begin;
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
