// Streaming file reads for the backup run: a block reader with OS error texts,
// and a copy that hashes the very bytes it writes, so that a record describes
// the archived copy even when the source changes while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/result.h"

namespace kivo {

// What a whole read of a file saw.
struct FileDigest {
    std::string sha256_hex;  // 64 lowercase hex digits
    int64_t size = 0;        // bytes read
};

// Reads one file from start to end in blocks.
class FileReader {
  public:
    // Error: the OS error text.
    static Result<FileReader> open(const std::filesystem::path& path);

    // Up to `size` bytes into `buffer`; 0 at the end. Error: the OS error text.
    Result<size_t> read(char* buffer, size_t size);

  private:
    explicit FileReader(std::unique_ptr<std::ifstream> stream) : m_stream(std::move(stream)) {}
    std::unique_ptr<std::ifstream> m_stream;
};

// The block size of every streamed read.
inline constexpr size_t k_read_block_size = 64 * 1024;

// Copies `source` to `destination` (created or truncated) and returns the
// digest and size of the bytes written. Error: the OS error text of the failed
// open, read or write.
Result<FileDigest> copy_file_hashing(const std::filesystem::path& source,
                                     const std::filesystem::path& destination);

}  // namespace kivo
