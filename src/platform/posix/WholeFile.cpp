#include "platform/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/OwnFileOpen.h"

namespace platform {

namespace {

SmallFileStatus StatusOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return SmallFileStatus::Missing;
        case EACCES:
        case EPERM: return SmallFileStatus::Denied;
        default: return SmallFileStatus::Failed;
    }
}

}  // namespace

SmallFile ReadSmallFile(const std::string& path, std::size_t maxBytes) {
    SmallFile result;
    // Looked at before opening, so that opening a device has no effect of its own; O_NONBLOCK
    // keeps a fifo swapped in meanwhile from blocking the open, and fstat settles what was opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        result.status = StatusOfErrno(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        result.status = StatusOfErrno(errno);
        return result;
    }
    if (::fstat(fd.get(), &info) != 0) return result;
    if (!S_ISREG(info.st_mode)) {
        result.status = SmallFileStatus::NotRegular;
        return result;
    }
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes) {
        result.status = SmallFileStatus::TooLarge;
        return result;
    }

    // One byte more than the limit is asked for, so a file that grew since fstat is still caught.
    std::string bytes(maxBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return result;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) {
        result.status = SmallFileStatus::TooLarge;
        return result;
    }
    bytes.resize(filled);
    result.status = SmallFileStatus::Read;
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace platform
