// Streaming file reads for the backup run: hashing a whole file, and a copy
// that hashes the very bytes it writes, so that a record describes the archived
// copy even when the source changes while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"

namespace kivo {

// What a whole read of a file saw.
struct FileDigest {
    std::string sha256_hex;  // 64 lowercase hex digits
    int64_t size = 0;        // bytes read
};

// The block size of every streamed read; buffers handed to the functions
// below are resized to it.
inline constexpr size_t k_read_block_size = 256 * 1024;

// Which end of a copy failed.
enum class CopySide { source, destination };

// Reads `source` (open for reading) to its end (a read that returns nothing).
// Error: the OS error text.
Result<FileDigest> hash_open_file(File& source, std::vector<char>& buffer);

// Streams `source` (open for reading) to its end into `destination` (open for
// writing) and returns the digest and size of the bytes written. Error: the OS
// error text, with `failed_side` telling whether reading or writing failed.
Result<FileDigest> copy_between_files(File& source, File& destination, std::vector<char>& buffer,
                                      CopySide& failed_side);

// Streams `source` (open for reading) to its end into `destination` (created or
// truncated) and returns the digest and size of the bytes written. The end is a
// read that returns nothing: short reads on pipes or network file systems go on.
// Error: the OS error text, with `failed_side` telling whether reading or
// writing failed; the unfinished destination is removed. With
// Durability::flush_begun the destination's flush is begun before it is closed.
Result<FileDigest> copy_open_file_hashing(File& source, const std::filesystem::path& destination,
                                          std::vector<char>& buffer, CopySide& failed_side,
                                          Durability durability = Durability::cached);

// Copies `source` to `destination` (created or truncated) and returns the
// digest and size of the bytes written. Error: the OS error text of the failed
// open, read or write; the unfinished destination is removed.
Result<FileDigest> copy_file_hashing(const std::filesystem::path& source,
                                     const std::filesystem::path& destination);

}  // namespace kivo
