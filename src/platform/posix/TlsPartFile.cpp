#include "platform/posix/TlsPartFile.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::posix {
namespace {

constexpr const char* kCannotLoad = "cannot load the TLS part: ";

// The ELF types of this machine's class.
constexpr bool kElf64 = sizeof(void*) == 8;
using ElfHeader = std::conditional_t<kElf64, Elf64_Ehdr, Elf32_Ehdr>;
using ProgramHeader = std::conditional_t<kElf64, Elf64_Phdr, Elf32_Phdr>;
constexpr unsigned char kElfClass = kElf64 ? ELFCLASS64 : ELFCLASS32;

// The file of the module (the program, or a shared library such as libtallybook.so) that holds
// this code, canonical; empty when it cannot be told. Inside a host process that links the
// library, the module is the library, not the host.
std::string OwnModuleFile() {
    Dl_info info{};
    void* extra = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&OpenTlsPartFile), &info, &extra, RTLD_DL_LINKMAP) == 0 || extra == nullptr)
        return {};
    const auto* module = static_cast<const link_map*>(extra);
    // The main program's entry has no name (dladdr would answer its argv[0]): the kernel knows it.
    const char* name = module->l_name != nullptr && module->l_name[0] != '\0' ? module->l_name : "/proc/self/exe";
    char resolved[PATH_MAX];
    if (realpath(name, resolved) == nullptr) return {};
    return resolved;
}

// The folder of the module that holds this code (canonical, without a trailing slash); empty when
// it cannot be told.
std::string ModuleFolder() {
    const std::string module = OwnModuleFile();
    const std::size_t slash = module.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : module.substr(0, slash);
}

// True when `a` and `b` name one folder.
bool SameFolder(const std::string& a, const char* b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b, &second) == 0 && S_ISDIR(first.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// True when `uid` is root or the running account.
bool OursOrRoot(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Why an account other than root and the running one can change `what`, which `status`
// describes, by owning it or through its mode (the group's write counts: any member of the group
// may be another account); empty when none can.
std::string OthersCanWrite(const struct stat& status, const std::string& what) {
    if (!OursOrRoot(status.st_uid)) return what + " belongs to another account";
    if ((status.st_mode & S_IWOTH) != 0) return "any account can write " + what;
    if ((status.st_mode & S_IWGRP) != 0) return "the accounts of its group can write " + what;
    return {};
}

// The folder that holds `path` (lexically); "/" for a name in the root folder.
std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Why an account other than root and the running one can replace the folder open at `fd` (named
// `folder`, described by `status`) by renaming it or a folder above it. The folders above are
// walked up to the first one root owns: each must be ours or root's and grant no write to group
// or others. A sticky folder (as /tmp) may grant it: others can then add names to it but not
// rename what they do not own, and what lies below it on the way is ours or root's. Empty when
// nobody else can.
std::string FoldersAboveProblem(int fd, const struct stat& status, const std::string& folder) {
    struct stat below = status;
    std::string name = folder;
    UniqueFd current;
    int at = fd;
    while (below.st_uid != 0) {
        UniqueFd above(openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat aboveStatus {};
        if (!above || fstat(above.get(), &aboveStatus) != 0)
            return "the folder above " + name + " cannot be checked: " + std::strerror(errno);
        if (aboveStatus.st_dev == below.st_dev && aboveStatus.st_ino == below.st_ino) break;  // the root folder
        name = ParentFolder(name);
        if ((aboveStatus.st_mode & S_ISVTX) != 0) aboveStatus.st_mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
        if (std::string why = OthersCanWrite(aboveStatus, "the folder " + name + " above it"); !why.empty()) return why;
        current = std::move(above);
        at = current.get();
        below = aboveStatus;
    }
    return {};
}

// Reads exactly `size` bytes at `offset`; false when the file holds fewer or the read fails.
bool ReadAt(int fd, void* to, std::size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Why the file of `size` bytes open at `fd` is not a shared object the loader can map whole;
// empty when it is one.
std::string ElfProblem(int fd, std::uint64_t size) {
    ElfHeader header{};
    if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != kElfClass || header.e_type != ET_DYN)
        return "not a shared object of this machine";
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phoff > size ||
        (size - header.e_phoff) / sizeof(ProgramHeader) < header.e_phnum)
        return "cut short: its program headers end past the end of the file";
    std::vector<ProgramHeader> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), segments.size() * sizeof(ProgramHeader), static_cast<off_t>(header.e_phoff)))
        return "cut short: its program headers cannot be read";
    for (const ProgramHeader& segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)
            return "cut short: a loadable segment ends past the end of the file";
    }
    return {};
}

}  // namespace

TlsPartFile OpenTlsPartFile() {
    TlsPartFile part;
    const auto refuse = [&part](const std::string& why) {
        part.fd = UniqueFd();
        part.failure = kCannotLoad + why;
        return std::move(part);
    };
    const std::string moduleFolder = ModuleFolder();
    if (moduleFolder.empty()) return refuse("the folder of the program or library that loads it is unknown");
    // The installed program (in the installed BINDIR) and the installed library (in the installed
    // LIBDIR) use the installed part; any other module only the part beside itself.
    const bool installed =
        SameFolder(moduleFolder, TALLYBOOK_INSTALLED_BINDIR) || SameFolder(moduleFolder, TALLYBOOK_INSTALLED_LIBDIR);
    const std::string folder = installed ? TALLYBOOK_INSTALLED_TLS_FOLDER : moduleFolder;
    part.path = folder + (folder == "/" ? "" : "/") + kTlsPartFileName;

    const UniqueFd folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat named {};
    if (!folderFd || fstatat(folderFd.get(), kTlsPartFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return refuse(std::string("no ") + kTlsPartFileName + " in " + folder);
        return refuse(part.path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(named.st_mode)) return refuse(part.path + " is not a regular file");
    struct stat folderStatus {};
    if (fstat(folderFd.get(), &folderStatus) != 0) return refuse(folder + ": " + std::strerror(errno));
    if (std::string why = OthersCanWrite(folderStatus, "its folder " + folder); !why.empty()) return refuse(why);
    if (std::string why = FoldersAboveProblem(folderFd.get(), folderStatus, folder); !why.empty()) return refuse(why);
    if (std::string why = OthersCanWrite(named, part.path); !why.empty()) return refuse(why);

    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    part.fd = UniqueFd(openat(folderFd.get(), kTlsPartFileName, kFlags));
    if (!part.fd) return refuse(part.path + ": " + std::strerror(errno));
    struct stat opened {};
    if (fstat(part.fd.get(), &opened) != 0) return refuse(part.path + ": " + std::strerror(errno));
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return refuse(part.path + " was replaced while it was checked");
    const std::string problem = ElfProblem(part.fd.get(), static_cast<std::uint64_t>(opened.st_size));
    if (!problem.empty()) return refuse(part.path + " is " + problem);
    return part;
}

}  // namespace platform::posix
