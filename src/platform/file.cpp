#include "platform/file.h"

#include "platform/file_faults.h"

namespace kivo {

// Moving and dropping a File is the same on every platform; only close() differs.
File::File(File&& other) noexcept
    : m_handle(other.m_handle), m_fault_path(std::move(other.m_fault_path)) {
    other.m_handle = k_closed;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)close();
        m_handle = other.m_handle;
        m_fault_path = std::move(other.m_fault_path);
        other.m_handle = k_closed;
    }
    return *this;
}

File::~File() {
    (void)close();
}

void File::remember_path(const std::filesystem::path& path) {
    // Only the test faults filter by path; without them a File keeps no copy.
    if (file_faults::active()) {
        m_fault_path = path.string();
    }
}

Result<size_t> File::read_fully(void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < size) {
        Result<size_t> got = read(out + total, size - total);
        if (!got) {
            return got;
        }
        if (*got == 0) {
            break;
        }
        total += *got;
    }
    return total;
}

}  // namespace kivo
