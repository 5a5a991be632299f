// Helper process for the Windows platform tests. TB_CHILD_MODE says what it does:
//   "tail":  writes its command-line tail (UTF-8) to stdout;
//   "mutex": creates the single-instance mutex named by TB_CHILD_MUTEX, writes "created",
//            "existed" or "failed" and a line feed to stdout, then holds it until stdin closes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/Environment.h"
#include "platform/SingleInstanceMutex.h"
#include "platform/TextCodec.h"

namespace {

bool WriteOut(const std::string& text) {
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
                     nullptr) &&
           written == text.size();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = platform::GetEnvironmentVariable("TB_CHILD_MODE").value_or("");
    if (mode == "tail") return WriteOut(platform::WideToUtf8Text(platform::CommandLineTail(argc, argv))) ? 0 : 4;
    if (mode != "mutex") return 2;
    const std::string name = platform::GetEnvironmentVariable("TB_CHILD_MUTEX").value_or("");
    platform::SingleInstanceMutex mutex;
    const auto result = mutex.Create(platform::Utf8ToWideText(name), L"");
    const char* text = result == platform::MutexOpenResult::Created          ? "created\n"
                       : result == platform::MutexOpenResult::AlreadyExisted ? "existed\n"
                                                                             : "failed\n";
    if (!WriteOut(text)) return 4;
    char buffer[64];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {}
    return 0;
}
