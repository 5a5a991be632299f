// The Windows headers as the win32 backend includes them: without the min/max macros and the
// rarely used parts, and with the A/W name macros that collide with the platform layer's own
// names removed. Also the small owners of system handles the backend shares.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

// <windows.h> maps these names to their A/W forms; the platform layer declares its own.
#undef GetEnvironmentVariable
#undef CreateMutex
#undef CreateEvent
#undef CreateFile
#undef Yield

namespace platform::win32 {

// Owns a kernel handle (file, event, thread, ...) and closes it once.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() { Reset(); }
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    // True for a real handle: neither null nor INVALID_HANDLE_VALUE.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void Reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// Whether the opened file or folder `object` is the one at `path` itself: its final path, as the
// system resolves it, names `path` (compared without case), so that no link, junction or
// second name on the way led elsewhere. False when the system cannot tell.
bool OpenedAtPath(HANDLE object, const std::wstring& path);
// Whether the opened `file` is a regular file with one name, reached at `path` itself (so that no
// link or junction on the way led elsewhere). The file-system backend defines it.
bool IsOwnOpenedFile(HANDLE file, const std::wstring& path);

}  // namespace platform::win32
