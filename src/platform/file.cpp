#include "platform/file.h"

namespace kivo {

// Moving and dropping a File is the same on every platform; only close() differs.
File::File(File&& other) noexcept : m_handle(other.m_handle) {
    other.m_handle = k_closed;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)close();
        m_handle = other.m_handle;
        other.m_handle = k_closed;
    }
    return *this;
}

File::~File() {
    (void)close();
}

}  // namespace kivo
