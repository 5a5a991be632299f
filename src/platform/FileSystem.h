// File-system services: the common data folder, existence tests, folder and file creation, appends,
// and reading a small file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
// TALLYBOOK_COMMON_APPDATA, when set and not empty, names it instead of the system (on POSIX
// its bytes kept as they are, see NarrowPathToWide; otherwise /var/lib there).
std::wstring CommonAppDataFolder();

// True when `path` names a plain folder itself: a link to a folder does not count, nor (where
// entries carry attributes, as on Windows) a folder with any attribute besides "directory".
bool IsFolder(const std::wstring& path);
// True when an entry of any kind exists at `path`.
bool EntryExists(const std::wstring& path);
// Creates one folder level shared by the owner's group (POSIX: mode 02770 whatever the umask);
// true when it was created by this call.
bool MakeFolder(const std::wstring& path);
// Gives a freshly created folder the normal attributes (where the system has any).
void SetNormalAttributes(const std::wstring& path);

// The size in bytes of the regular file at `path`; nothing when there is none or it cannot be seen.
std::optional<std::uint64_t> RegularFileSize(const std::wstring& path);

// Creates an empty file exclusively, with access restricted to the users of the store: read and
// write for owner and group alone (POSIX mode 0660, whatever the umask), or where files carry
// access lists (Windows) denied to guests and anonymous logons and allowed to authenticated
// users and administrators. Answers a Win32 error code on every system: 0 created, 80 exists,
// 5 access denied, 3 path missing, ...; -1 when the access restriction itself could not be built.
int32_t CreateRestrictedFile(const std::wstring& path);

#ifdef _WIN32
// That access list as SDDL, without blanks: every entry inherited by files and folders, so that
// the installer can give it to the data folder and whatever the runs create inside.
std::wstring RestrictedAccessListSddl();
#endif

// What stands at the name of one of the program's own files (log, store, journal, lock).
enum class OwnFileState {
    Missing,  // nothing (or the folder is missing)
    Plain,    // a regular file with a single name, in a folder that is not a link
    Foreign,  // anything else: a link, a folder, a device, a fifo, a file with a second name, or
              // a folder that is a link; such an object is never followed, opened or changed
};
// Looks at `path` without following or opening anything there.
OwnFileState InspectOwnFile(const std::wstring& path);
// The same for a path in the system's narrow file-name encoding (as the database engine names it).
OwnFileState InspectOwnFileNarrow(const std::string& path);

// Appends `bytes` to the file at `path` in one write, creating the file when missing (POSIX:
// mode 0660, owner and group, whatever the umask). Only a file that InspectOwnFile would call
// Plain (checked again on the opened file) is written.
// Returns false when the file is not ours, cannot be opened or the write fails.
bool AppendToFile(const std::wstring& path, std::string_view bytes);

// Appends `text` like AppendToFile, with every line feed written as the system's text-file line
// end (CR LF on Windows, a line feed elsewhere), as the C runtime's text-mode streams write it.
// False when the file cannot be opened or the write fails.
bool AppendTextToFile(const std::wstring& path, std::string_view text);

// What reading a small file found.
enum class SmallFileStatus {
    Read,        // the bytes were read whole
    Missing,     // nothing at the name (or a folder on the way is missing)
    Denied,      // this account may not open it
    NotRegular,  // a folder, a fifo, a device or anything else that is not a regular file
    TooLarge,    // larger than the limit
    Failed,      // opening or reading failed otherwise
};

struct SmallFile {
    SmallFileStatus status = SmallFileStatus::Failed;
    std::string bytes;  // the whole content when status is Read, otherwise empty
};

// Reads the regular file at `path` whole when it holds at most `maxBytes` bytes (the installation
// settings are read so); links to it are followed. Only a regular file is read, and opening never
// waits: a fifo or a device at the name is refused, not read. Never throws.
SmallFile ReadSmallFile(const std::wstring& path, std::size_t maxBytes);

}  // namespace platform
