// Windows behaviour seen between real processes: the command line as the program gets it, and
// the named single-instance mutex.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/SingleInstanceMutex.h"
#include "platform/TextCodec.h"

namespace {

using platform::MutexOpenResult;
using platform::SingleInstanceMutex;

// The helper program, beside this test program.
std::wstring ChildPath() {
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"win32_platform_child.exe";
}

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// How long a helper is given for anything: to answer, or to end once its stdin closes. Generous
// under a loaded Wine; a helper that outlives it is ended, and the test fails instead of hanging.
constexpr DWORD kChildLimitMs = 60000;

// One run of the helper with the raw command line `commandLine`, its stdin and stdout piped (its
// stderr goes to NUL, so that no helper keeps the test runner's output open). Setting the mode in
// this process's environment passes it on. Every wait is bounded; the destructor closes its
// stdin, lets it end, and ends it if it does not.
class Child {
public:
    Child(const std::string& mode, std::wstring commandLine, const std::string& mutexName = {}) {
        SetEnvironmentVariableW(L"TB_CHILD_MODE", platform::Utf8ToWideText(mode).c_str());
        SetEnvironmentVariableW(L"TB_CHILD_MUTEX", platform::Utf8ToWideText(mutexName).c_str());
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
        if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0)) return;
        Handle childIn(inRead), childOut(outWrite);
        Handle childErr(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                    0, nullptr));
        toChild_.reset(inWrite);
        fromChild_.reset(outRead);
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inRead;
        startup.hStdOutput = outWrite;
        startup.hStdError = childErr.get();
        PROCESS_INFORMATION info{};
        const std::wstring application = ChildPath();
        if (CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &info)) {
            process_.reset(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    ~Child() {
        if (process_) Finish();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return process_ != nullptr; }
    // Everything the child writes up to `stop` (or its end), waiting at most kChildLimitMs.
    std::string Output(char stop = '\0') {
        std::string text;
        const ULONGLONG deadline = GetTickCount64() + kChildLimitMs;
        for (;;) {
            // Only what is there is read, so that a child that writes nothing cannot block it.
            DWORD available = 0;
            if (!PeekNamedPipe(fromChild_.get(), nullptr, 0, nullptr, &available, nullptr)) return text;  // it ended
            if (available == 0) {
                if (GetTickCount64() >= deadline) {
                    ADD_FAILURE() << "the helper wrote nothing more for " << kChildLimitMs << " ms";
                    return text;
                }
                Sleep(5);
                continue;
            }
            char c;
            DWORD read = 0;
            if (!ReadFile(fromChild_.get(), &c, 1, &read, nullptr) || read != 1) return text;
            if (c == stop) return text;
            text += c;
        }
    }
    // Closes its stdin and waits for its exit code; a child that does not end is ended (code 9).
    DWORD Finish() {
        toChild_.reset();
        if (!process_) return static_cast<DWORD>(-1);
        DWORD code = static_cast<DWORD>(-1);
        if (WaitForSingleObject(process_.get(), kChildLimitMs) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process_.get(), &code);
            process_.reset();
            return code;
        }
        ADD_FAILURE() << "the helper did not end within " << kChildLimitMs << " ms of its stdin closing";
        Kill();
        return code;
    }
    // Ends it at once; waits a bounded time for the end.
    void Kill() {
        if (!process_) return;
        TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), kChildLimitMs);
        process_.reset();
    }

private:
    Handle process_;
    Handle toChild_;
    Handle fromChild_;
};

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// A name of this test run alone, so that no other program's mutex is met.
std::string UniqueMutexName(const char* test) {
    return "{uz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL}-" + std::string(test) + "-" +
           std::to_string(GetCurrentProcessId());
}

TEST(CommandLineTail, IsTheRawTextAfterTheProgramName) {
    const std::wstring child = ChildPath();
    const struct {
        const char* name;
        std::wstring commandLine;
        std::string tail;
    } cases[] = {
        {"plain argument", Quoted(child) + L" a|b|c", "a|b|c"},
        {"quotes and inner blanks kept, leading blanks dropped", Quoted(child) + L"   \"x y|z\"  w  ",
         "\"x y|z\"  w  "},
        {"tabs after the name", Quoted(child) + L"\t\tq", "q"},
        {"nothing after the name", Quoted(child), ""},
        {"name glued to a quote", Quoted(child) + L"\"a\"", "\"a\""},
        {"beyond the basic plane", Quoted(child) + L" \u00e9" + platform::Utf8ToWideText("\xF0\x9F\x98\x80"),
         "\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        Child run("tail", c.commandLine);
        ASSERT_TRUE(run.started()) << c.name;
        EXPECT_EQ(run.Output(), c.tail) << c.name;
        EXPECT_EQ(run.Finish(), 0u) << c.name;
    }
    if (child.find(L' ') == std::wstring::npos) {
        Child unquoted("tail", child + L" a b");
        ASSERT_TRUE(unquoted.started());
        EXPECT_EQ(unquoted.Output(), "a b");
        EXPECT_EQ(unquoted.Finish(), 0u);
    }
}

TEST(SingleInstanceMutexWin32, AnswersWhetherItExistedAndRefusesAnEmptyName) {
    const std::wstring name = platform::Utf8ToWideText(UniqueMutexName("objects"));
    SingleInstanceMutex first;
    EXPECT_EQ(first.Create(name, L""), MutexOpenResult::Created);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(first.Create(name, L""), MutexOpenResult::Failed) << "an object holds one mutex";
    SingleInstanceMutex second;
    EXPECT_EQ(second.Create(name, L""), MutexOpenResult::AlreadyExisted);
    SingleInstanceMutex unnamed;
    EXPECT_EQ(unnamed.Create(L"", L""), MutexOpenResult::Failed);
    EXPECT_FALSE(unnamed.IsHeld());
}

TEST(SingleInstanceMutexWin32, LastsWhileAnyHolderLivesAndEndsWithTheProcesses) {
    const std::string name = UniqueMutexName("processes");
    const std::wstring command = Quoted(ChildPath());
    Child creator("mutex", command, name);
    ASSERT_TRUE(creator.started());
    ASSERT_EQ(creator.Output('\n'), "created");
    Child opener("mutex", command, name);
    ASSERT_EQ(opener.Output('\n'), "existed");
    EXPECT_EQ(creator.Finish(), 0u);
    {
        Child third("mutex", command, name);
        EXPECT_EQ(third.Output('\n'), "existed") << "the opener still holds it";
    }
    opener.Kill();  // an abnormal end releases it too
    Child last("mutex", command, name);
    EXPECT_EQ(last.Output('\n'), "created");
}

TEST(SingleInstanceMutexWin32, IsHeldUntilTheProcessEndsEvenAfterTheObjectGoes) {
    const std::string name = UniqueMutexName("kept");
    {
        SingleInstanceMutex mutex;
        ASSERT_EQ(mutex.Create(platform::Utf8ToWideText(name), L""), MutexOpenResult::Created);
    }
    Child other("mutex", Quoted(ChildPath()), name);
    ASSERT_TRUE(other.started());
    EXPECT_EQ(other.Output('\n'), "existed");
}

// A mutex of that name that this account may not open (made by another account, or by an
// elevated run, whose access list shuts others out): another instance holds it.
TEST(SingleInstanceMutexWin32, AMutexItMayNotOpenCountsAsHeld) {
    const std::wstring name = platform::Utf8ToWideText(UniqueMutexName("denied"));
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ACL emptyList;  // no entry: nobody is granted anything
    ASSERT_TRUE(InitializeAcl(&emptyList, sizeof emptyList, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyList, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    const HANDLE squatter = CreateMutexW(&attributes, FALSE, name.c_str());
    ASSERT_NE(squatter, nullptr);
    std::unique_ptr<void, HandleCloser> owned(squatter);
    ASSERT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr) << "the access list shuts this account out";
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    SingleInstanceMutex mutex;
    EXPECT_EQ(mutex.Create(name, L""), MutexOpenResult::AlreadyExisted);
    EXPECT_FALSE(mutex.IsHeld());
}

}  // namespace
