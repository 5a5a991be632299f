// The installer helper's steps over Win32: handles opened on the name itself (never through a
// reparse point), checked to be at their own path before anything is set on them, access lists
// from SDDL set through the handle, renames that act on the name alone.
#include "platform/InstallFolders.h"

#include "platform/TextCodec.h"
#include "platform/win32/Windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {
namespace {

using win32::ScopedHandle;

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

struct FindCloser {
    void operator()(HANDLE search) const { FindClose(search); }
};

std::string Narrow(const std::wstring& text) { return WideToUtf8Text(text); }

std::string ErrorText(const char* what, const std::wstring& path, DWORD error) {
    return std::string(what) + " " + Narrow(path) + " failed (Windows error " + std::to_string(error) + ")";
}

// Opens what stands at `path` itself, a reparse point as itself, with `access`.
ScopedHandle OpenName(const std::wstring& path, DWORD access) {
    return ScopedHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
}

// What stands at a name.
enum class Entry { Nothing, RealFolder, PlainFile, Other };

// `description` says what Other is, for the notes.
Entry Inspect(const std::wstring& path, std::string& description) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Entry::Nothing;
        description = "something that cannot be looked at (Windows error " + std::to_string(error) + ")";
        return Entry::Other;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        description = "a link or junction";
        return Entry::Other;
    }
    const ScopedHandle handle = OpenName(path, FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle.valid() || GetFileType(handle.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle.get(), &information)) {
        description = "something that is not a file or folder";
        return Entry::Other;
    }
    // A link the system resolves without showing it as one still leads elsewhere.
    if (!win32::OpenedAtPath(handle.get(), path)) {
        description = "a link to another place";
        return Entry::Other;
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Entry::RealFolder;
    if (information.nNumberOfLinks != 1) {
        description = "a file with a second name";
        return Entry::Other;
    }
    return Entry::PlainFile;
}

// Renames what stands at `path` to a new name beside it. The rename goes through a handle opened on
// the name itself, so that a link is renamed as a link and what it points at stays where it is.
bool MoveAside(const std::wstring& path, const std::string& what, InstallStep& step) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    wchar_t stamp[64];
    std::swprintf(stamp, 64, L".moved-aside.%04u%02u%02u%02u%02u%02u.%lu", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, static_cast<unsigned long>(GetCurrentProcessId()));
    const std::wstring aside = path + stamp;
    const ScopedHandle entry = OpenName(path, DELETE | SYNCHRONIZE);
    DWORD error = entry.valid() ? ERROR_SUCCESS : GetLastError();
    // A system that opens what a link points at even when asked for the link itself would
    // rename the target instead: then nothing is renamed.
    if (entry.valid() && !win32::OpenedAtPath(entry.get(), path)) {
        step.error = Narrow(path) + " is " + what + " that cannot be opened as itself; left alone";
        return false;
    }
    if (entry.valid()) {
        const size_t nameBytes = aside.size() * sizeof(wchar_t);
        std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = FALSE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(nameBytes);
        std::memcpy(rename->FileName, aside.data(), nameBytes);
        if (!SetFileInformationByHandle(entry.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
            error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        step.error =
            Narrow(path) + " is " + what + " and cannot be moved aside (Windows error " + std::to_string(error) + ")";
        return false;
    }
    step.notes.push_back(Narrow(path) + " was " + what + "; moved aside to " + Narrow(aside));
    return true;
}

// Deletes the name `path` itself (a file, an empty folder, a link or junction as itself) through
// a handle opened on it; never what a link points at.
bool DeleteName(const std::wstring& path) {
    const ScopedHandle entry = OpenName(path, DELETE | SYNCHRONIZE);
    if (!entry.valid()) return false;
    if (!win32::OpenedAtPath(entry.get(), path)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// The owner of the opened `object` is the system, the administrators or this process's account.
bool OwnedByTrustedAccount(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &raw) !=
        ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
    if (owner == nullptr) return false;
    if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
    const ScopedHandle token(rawToken);
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return false;
    return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
}

// Sets the DACL of `sddl` and the administrators as owner on the opened `object`.
bool ApplyAccessList(HANDLE object, const std::wstring& path, const std::wstring& sddl, InstallStep& step) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr)) {
        step.error = "the access list for " + Narrow(path) + " cannot be built";
        return false;
    }
    const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted) || !present ||
        !GetSecurityDescriptorControl(raw, &control, &revision)) {
        step.error = "the access list for " + Narrow(path) + " has no DACL";
        return false;
    }
    const SECURITY_INFORMATION protection =
        (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    const DWORD result = SetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                                         nullptr, dacl, nullptr);
    if (result != ERROR_SUCCESS) {
        step.error = ErrorText("setting the access list of", path, result);
        return false;
    }
    // The administrators own what the installer made, so that no account keeps an owner's
    // rights over it; where that cannot be set the folder stays usable and the notes say so.
    alignas(SID) unsigned char administrators[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof administrators;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) ||
        SetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, administrators, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS)
        step.notes.push_back("the owner of " + Narrow(path) + " could not be set to the administrators");
    return true;
}

}  // namespace

InstallStep PrepareFolder(const std::wstring& path, const std::wstring& sddl, FolderOwners owners) {
    InstallStep step;
    std::string what;
    Entry entry = Inspect(path, what);
    if (entry == Entry::PlainFile) what = "a file";
    if (entry == Entry::RealFolder && owners == FolderOwners::Administrators) {
        const ScopedHandle folder = OpenName(path, READ_CONTROL);
        if (!folder.valid() || !OwnedByTrustedAccount(folder.get())) {
            what = "a folder made by another account";
            entry = Entry::Other;
        }
    }
    if (entry == Entry::PlainFile || entry == Entry::Other) {
        if (!MoveAside(path, what, step)) return step;
        entry = Entry::Nothing;
    }
    if (entry == Entry::Nothing && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        step.error = ErrorText("creating", path, GetLastError());
        return step;
    }
    // Whatever is there now is checked once more through the handle the access list is set on.
    const ScopedHandle folder = OpenName(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!folder.valid()) {
        step.error = ErrorText("opening", path, GetLastError());
        return step;
    }
    if (!GetFileInformationByHandle(folder.get(), &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            FILE_ATTRIBUTE_DIRECTORY ||
        !win32::OpenedAtPath(folder.get(), path)) {
        step.error = Narrow(path) + " changed into something that is not a folder while it was prepared";
        return step;
    }
    if (!ApplyAccessList(folder.get(), path, sddl, step)) return step;
    step.ok = true;
    return step;
}

InstallStep WriteFileOnce(const std::wstring& path, std::string_view bytes) {
    InstallStep step;
    std::string what;
    switch (Inspect(path, what)) {
        case Entry::PlainFile:
            step.notes.push_back(Narrow(path) + " is there already and was kept unchanged");
            step.ok = true;
            return step;
        case Entry::RealFolder:
            if (!MoveAside(path, "a folder", step)) return step;
            break;
        case Entry::Other:
            if (!MoveAside(path, what, step)) return step;
            break;
        case Entry::Nothing: break;
    }
    const std::wstring temporary = path + L".new";
    DeleteName(temporary);  // a leftover of an interrupted install, if any
    {
        ScopedHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) {
            step.error = ErrorText("creating", temporary, GetLastError());
            return step;
        }
        DWORD written = 0;
        const bool complete =
            WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size() && FlushFileBuffers(file.get());
        if (!complete) {
            step.error = ErrorText("writing", temporary, GetLastError());
            file.Reset();
            DeleteName(temporary);
            return step;
        }
    }
    // No MOVEFILE_REPLACE_EXISTING: a file that appeared meanwhile is never replaced.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        step.error = ErrorText("naming", path, GetLastError());
        DeleteName(temporary);
        return step;
    }
    step.ok = true;
    return step;
}

namespace {

// True when the real folder `path` holds no entry.
bool FolderIsEmpty(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    const HANDLE raw = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (raw == INVALID_HANDLE_VALUE) return false;
    const std::unique_ptr<void, FindCloser> search(raw);
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") return false;
    } while (FindNextFileW(search.get(), &found));
    return true;
}

}  // namespace

InstallStep RemoveOwnFiles(const std::wstring& path, const std::vector<std::wstring>& names) {
    InstallStep step;
    std::string what;
    switch (Inspect(path, what)) {
        case Entry::Nothing: step.ok = true; return step;
        case Entry::PlainFile:
        case Entry::Other:
            // Not the folder the installer made: its name and what it leads to are left alone.
            step.error =
                Narrow(path) + " is " + (what.empty() ? std::string("a file") : what) + ", not our folder; left alone";
            return step;
        case Entry::RealFolder: break;
    }
    for (const std::wstring& name : names) {
        const std::wstring child = path + L"\\" + name;
        const Entry entry = Inspect(child, what);
        if (entry == Entry::Nothing) continue;
        if (entry == Entry::RealFolder) {
            step.notes.push_back(Narrow(child) + " is a folder, not ours; left there");
            continue;
        }
        if (entry == Entry::PlainFile) SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteName(child)) step.notes.push_back(ErrorText("removing", child, GetLastError()) + "; left there");
    }
    step.ok = true;
    if (!FolderIsEmpty(path))
        step.notes.push_back(Narrow(path) + " holds files Tallybook did not make; kept");
    else if (!DeleteName(path))
        step.notes.push_back(ErrorText("removing", path, GetLastError()) + "; left there");
    return step;
}

bool PlainFileStandsAt(const std::wstring& path) {
    std::string what;
    return Inspect(path, what) == Entry::PlainFile;
}

std::string MachineName() {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &size)) return {};
    return Narrow(std::wstring(buffer, size));
}

}  // namespace platform
