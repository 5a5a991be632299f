// What the Windows installer's helper (tallybook-setup) does to the machine: the program's
// folders made or taken over with a given access list, a file written once and never replaced,
// and the purge of a folder tree. None of it follows a link: a name that does not lead to a real
// folder or file at that very path is moved aside (renamed beside itself, never opened) or left
// alone, and the answer says which. Only the Windows backend exists; on Linux the Debian
// package's maintainer scripts do the same with the group and modes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Who may have made a folder that is already there.
enum class FolderOwners {
    Anybody,        // kept whoever made it (the data folder: earlier runs of any account made it)
    Administrators  // kept only when owned by the system, the administrators or this process's
                    // own account; any other owner's folder is moved aside as untrusted
};

// The outcome of one step. `ok` false means the step could not be done; `notes` says, one line
// each, what was found and done on the way (something moved aside, an owner not set).
struct InstallStep {
    bool ok = false;
    std::vector<std::string> notes;
    std::string error;  // why not ok
};

// Makes `path` a real folder with the access list `sddl` (a security descriptor in SDDL whose
// DACL is applied, protected from inheritance when the text says "D:P", else combined with what
// the parent hands down) and the built-in administrators as its owner. Something that is not a
// real folder at that path (a file, a link, a junction), or a folder `owners` does not accept,
// is first renamed to "<path>.moved-aside.<time>.<process>" and named in `notes`; when it
// cannot be renamed as itself (a link the system resolves on opening) nothing is renamed, it is
// left alone and the step fails.
InstallStep PrepareFolder(const std::wstring& path, const std::wstring& sddl, FolderOwners owners);

// Writes `bytes` as a new file at `path` unless a plain file of one name is there already, which
// is kept unchanged (`notes` says so). Anything else at the name is moved aside first; what
// cannot be renamed as itself (a link the system would resolve) is left alone and the step fails. The file
// is written under a temporary name and then given its own, so a half-written file never
// stands at `path`; it takes the access list its folder hands down.
InstallStep WriteFileOnce(const std::wstring& path, std::string_view bytes);

// True when a plain file of one name stands at `path` itself (no link on the way): what
// WriteFileOnce would keep.
bool PlainFileStandsAt(const std::wstring& path);

// Removes the entries `names` of the folder `path` (files; a link or junction among them as a
// name, never followed; a real folder at one of the names is not ours and stays), then `path`
// itself when nothing else is left in it: what other programs keep there is never touched. A name
// that cannot be removed, and a folder kept for what else it holds, are named in `notes`. `ok`
// unless something other than a real folder stands at `path` (left alone); nothing there is ok.
InstallStep RemoveOwnFiles(const std::wstring& path, const std::vector<std::wstring>& names);

// This machine's name, for the comment of a generated settings file; empty when unknown.
std::string MachineName();

}  // namespace platform
