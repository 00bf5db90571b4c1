// A Windows handle closed on every way out unless released. Only the Windows
// side of the platform layer includes this.
#pragma once

#include <windows.h>

namespace kivo {

struct OwnedHandle {
    HANDLE value = INVALID_HANDLE_VALUE;

    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : value(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (value != INVALID_HANDLE_VALUE) {
            CloseHandle(value);
        }
    }

    HANDLE release() {
        HANDLE out = value;
        value = INVALID_HANDLE_VALUE;
        return out;
    }
};

}  // namespace kivo
