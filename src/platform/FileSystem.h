// File-system services: the common data folder, existence tests, folder and file creation, appends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The separator that joins folder names in a path.
#ifdef _WIN32
inline constexpr wchar_t kPathSeparator = L'\\';
#else
inline constexpr wchar_t kPathSeparator = L'/';
#endif

// The machine-wide application data folder, without a trailing separator; empty when unknown.
// TALLYBOOK_COMMON_APPDATA, when set and not empty, names it instead of the system.
std::wstring CommonAppDataFolder();

// True when `path` names a folder (see the backend for what counts; on Windows a folder with
// any attribute besides "directory" does not).
bool IsFolder(const std::wstring& path);
// True when an entry of any kind exists at `path`.
bool EntryExists(const std::wstring& path);
// Creates one folder level; true when it was created by this call.
bool MakeFolder(const std::wstring& path);
// Gives a freshly created folder the normal attributes (where the system has any).
void SetNormalAttributes(const std::wstring& path);

// Creates an empty file exclusively, with access restricted to the users of the store (see
// the backend). Returns a Win32 error code: 0 created, 80 exists, 5 access denied, 3 path
// missing, ...; -1 when the access restriction itself could not be built.
int32_t CreateRestrictedFile(const std::wstring& path);

// Appends `bytes` to the file at `path` in one write, creating the file when missing.
// Returns false when the file cannot be opened or the write fails.
bool AppendToFile(const std::wstring& path, std::string_view bytes);

}  // namespace platform
