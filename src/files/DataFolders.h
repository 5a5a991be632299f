// Where Tallybook keeps its files: the machine-wide data folder, its Log folder,
// existence tests, the protected database file, the diagnostic marker test and the name of the
// single-instance mutex.
#pragma once

#include <cstdint>
#include <string>

// Data folder path ending in a separator; the folder is created level by level when missing.
std::wstring GetDataFolder();
// GetDataFolder() followed by "Log" and a separator; both folders are created when missing.
std::wstring GetLogFolder();
// The same paths without creating anything (for readers that must change nothing).
std::wstring DataFolderPath();
std::wstring LogFolderPath();

// True when a folder is found at `path` (one trailing '/' or '\' is ignored).
bool FolderExists(const std::wstring& path);
// True when anything (file or folder) is found at `path` (one trailing '/' or '\' is ignored).
bool FileExists(const std::wstring& path);
// True when something that is not one of the program's own files stands at `path`: a link, a
// folder, a device, a fifo, a file with a second name, or a folder above it that is a link.
// Nothing at `path` and a plain file there both answer false.
bool IsForeignFile(const std::wstring& path);
// Creates every missing level of `path`; true when the folder exists afterwards.
bool CreateFolderTree(const std::wstring& path);

// Creates an empty file readable and writable only by its owner and group.
// Returns a Win32 code: 0 created, 80 when the file already exists (left untouched).
int32_t CreateLimitedAccessFileByAdmin(const std::wstring& path);

// The diagnostic marker's name in the log folder: while it exists the log is written and the
// store is kept without encryption.
inline constexpr const wchar_t* kDebugMarkerName = L"log.lib";

// The name of the machine-wide single-instance mutex; only its existence counts.
inline constexpr const wchar_t* kSingleInstanceMutexName = L"{uz08zoc8267550-xwfk89w6412049Dhapttbmc-IBUCL}";

// True when the marker lies in the log folder (creates both folders when missing).
bool IsDebugMode();
