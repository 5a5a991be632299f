#include "platform/posix/OwnFileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {
namespace {

bool IsPlain(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

struct SplitPath {
    std::string folder;
    std::string name;
};

SplitPath Split(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The folder opened without following a link at its last level; ELOOP or ENOTDIR in errno when
// something else stands there.
UniqueFd OpenFolder(const std::string& folder) {
    return UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool FolderIsForeign(int err) { return err == ELOOP || err == ENOTDIR; }

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

OwnFileCheck InspectOwnFile(const std::string& path) {
    const SplitPath split = Split(path);
    const UniqueFd folder = OpenFolder(split.folder);
    if (!folder) return FolderIsForeign(errno) ? OwnFileCheck::Foreign : OwnFileCheck::Missing;
    struct stat st {};
    if (fstatat(folder.get(), split.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return OwnFileCheck::Missing;
    return IsPlain(st) ? OwnFileCheck::Plain : OwnFileCheck::Foreign;
}

OwnFileOpen OpenOwnFile(const std::string& path, int flags, mode_t mode) {
    OwnFileOpen result;
    const SplitPath split = Split(path);
    const UniqueFd folder = OpenFolder(split.folder);
    if (!folder) {
        result.error = errno;
        result.foreign = FolderIsForeign(result.error);
        return result;
    }
    // Look first, so that a device or fifo at the name is not even opened.
    struct stat st {};
    if (fstatat(folder.get(), split.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !IsPlain(st)) {
        result.foreign = true;
        return result;
    }
    // Then check what was opened: the name may have been replaced in between.
    UniqueFd fd(openat(folder.get(), split.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) {
        result.error = errno;
        result.foreign = result.error == ELOOP;
        return result;
    }
    if (fstat(fd.get(), &st) != 0 || !IsPlain(st)) {
        result.foreign = true;
        return result;
    }
    const int status = fcntl(fd.get(), F_GETFL);
    if (status >= 0) fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    result.fd = std::move(fd);
    return result;
}

}  // namespace platform::posix
