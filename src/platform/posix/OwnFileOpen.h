// POSIX backend helper: opening a file the program keeps under its own name (log, store, lock)
// only when it is one of ours: a regular file with a single link, in a folder that is not a
// symbolic link. Anything planted at the name (a link, a folder, a fifo, a device, a second name
// of another file) is never followed, opened for writing or changed.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::posix {

// A descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

enum class OwnFileCheck {
    Missing,  // nothing stands at the name (or its folder is missing)
    Plain,    // a regular file with one link, in a folder that is not a link
    Foreign,  // something else stands at the name or at its folder's name
};

// What stands at `path` now, without following or opening anything there.
OwnFileCheck InspectOwnFile(const std::string& path);

struct OwnFileOpen {
    UniqueFd fd;           // open when the file is ours
    bool foreign = false;  // refused: something that is not ours stands at the name
    int error = 0;         // errno of another failure (folder or file missing, rights, ...)
};

// Opens `path` with `flags` (O_CREAT and `mode` allowed) when it is ours, checked on the open
// descriptor; never blocks on a fifo or device and never follows a link.
OwnFileOpen OpenOwnFile(const std::string& path, int flags, mode_t mode);

}  // namespace platform::posix
