// Streaming file reads for the backup run: hashing a whole file, and a copy
// that hashes the very bytes it writes, so that a record describes the archived
// copy even when the source changes while it is read.
#pragma once

#include <array>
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

// Writes a stream into a new, empty file, passing over each block of zeros
// (k_hole_block bytes at a multiple of it, however the writes split it)
// instead of writing it, so a sparse file's holes stay holes where the file
// system keeps them. finish() writes what is held of a last partial block and
// gives the file the stream's full length when it ends in zeros.
class HoleKeepingWriter {
  public:
    static constexpr size_t k_hole_block = 4096;

    explicit HoleKeepingWriter(File& file) : m_file(file) {}

    // Error: the OS error text.
    Status write(const void* data, size_t size);
    // After the last write. Error: the OS error text.
    Status finish();

  private:
    Status write_blocks(const char* data, size_t size);
    Status write_run(const char* data, size_t size);

    File& m_file;
    uint64_t m_length = 0;        // bytes of the stream so far
    uint64_t m_passed_zeros = 0;  // zeros before the held bytes, not yet passed over
    std::array<char, k_hole_block> m_block{};
    size_t m_held = 0;  // bytes of a partial block, held until it is whole
};

// Reads `source` (open for reading) to its end (a read that returns nothing).
// Error: the OS error text.
Result<FileDigest> hash_open_file(File& source, std::vector<char>& buffer);

// Streams `source` (open for reading) to its end into `destination` (new and
// empty, open for writing; blocks of zeros stay holes) and returns the digest and size of the bytes
// written. Error: the OS error text, with `failed_side` telling whether reading or writing failed.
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
