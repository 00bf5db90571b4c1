// An open file for streaming reads or writes, with OS error texts. Closed when
// it goes out of scope; close() reports what a late write failure says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/result.h"

namespace kivo {

class File {
  public:
    // Opens an existing file for reading. Error: the OS error text.
    static Result<File> open_read(const std::filesystem::path& path);

    // Creates the file, or truncates an existing one, for writing.
    static Result<File> create(const std::filesystem::path& path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Reads until `size` bytes are in or the file ends; returns the count (0 at
    // the end). Error: the OS error text.
    Result<size_t> read(void* buffer, size_t size);

    // Writes all bytes. Error: the OS error text.
    Status write(const void* data, size_t size);

    // The file's current size in bytes.
    Result<uint64_t> size();

    // Flushes the file's data to the disk.
    Status sync();

    // Closes the file. Error: the OS error text.
    Status close();

  private:
    explicit File(intptr_t handle) : m_handle(handle) {}
    static constexpr intptr_t k_closed = -1;
    intptr_t m_handle = k_closed;  // a file descriptor or a HANDLE
};

}  // namespace kivo
