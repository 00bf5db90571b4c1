/*
 * Streams a file block by block through SHA-256, either only to hash it or to copy it at the same
 * time. A copy feeds each block it read first to the hasher and then to the hole-keeping writer,
 * so the digest covers the full stream, zeros included, while blocks of zeros are not written. The
 * writer must be finished after the last write, or a held tail and trailing zeros are lost. A
 * guard removes the destination unless the copy gets as far as a successful close.
 */
#include "archive/file_copy.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "crypto/primitives.h"
#include "platform/fs.h"

namespace kivo {

namespace {

// Closes and removes a destination that was not completed.
class RemoveUnlessCommitted {
  public:
    // Both arguments are kept by reference, so the file and the path must outlive the guard.
    RemoveUnlessCommitted(File& file, const std::filesystem::path& path)
        : m_file(file), m_path(path) {}
    // The file is closed before it is removed because some platforms refuse to remove an open
    // file.
    ~RemoveUnlessCommitted() {
        if (!m_committed) {
            (void)m_file.close();
            (void)remove_entry(m_path);
        }
    }
    RemoveUnlessCommitted(const RemoveUnlessCommitted&) = delete;
    RemoveUnlessCommitted& operator=(const RemoveUnlessCommitted&) = delete;
    void commit() { m_committed = true; }

  private:
    File& m_file;
    const std::filesystem::path& m_path;
    bool m_committed = false;
};

// Comparing the data with itself shifted by one byte shows that each byte equals the next, so a
// zero first byte makes them all zero.
bool all_zero(const char* data, size_t size) {
    return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

}  // namespace

// Two writes of 5000 bytes: the first passes on 4096 and holds 904; the second tops those up with
// 3192, passes on that block and holds 1808.
Status HoleKeepingWriter::write(const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    m_length += size;
    if (m_held > 0) {
        const size_t taken = std::min(size, k_hole_block - m_held);
        std::memcpy(m_block.data() + m_held, bytes, taken);
        m_held += taken;
        bytes += taken;
        size -= taken;
        // Without this return, the tail step below would reset the held count and lose the partial
        // block.
        if (m_held < k_hole_block) {
            return {};
        }
        m_held = 0;
        KIVO_TRY(write_blocks(m_block.data(), k_hole_block));
    }
    const size_t whole = size - size % k_hole_block;
    KIVO_TRY(write_blocks(bytes, whole));
    m_held = size - whole;
    std::memcpy(m_block.data(), bytes + whole, m_held);
    return {};
}

// Whole blocks: those of zeros passed over, the others written in runs.
Status HoleKeepingWriter::write_blocks(const char* data, size_t size) {
    size_t run = 0;
    for (size_t at = 0; at < size; at += k_hole_block) {
        if (all_zero(data + at, k_hole_block)) {
            // The pending run goes out before the zeros are counted; otherwise the hole would land
            // in front of it.
            KIVO_TRY(write_run(data + run, at - run));
            m_passed_zeros += k_hole_block;
            run = at + k_hole_block;
        }
    }
    return write_run(data + run, size - run);
}

Status HoleKeepingWriter::write_run(const char* data, size_t size) {
    // An empty run leaves the passed zeros pending, so neighbouring zero blocks add up to one
    // skip.
    if (size == 0) {
        return {};
    }
    if (m_passed_zeros > 0) {
        KIVO_TRY(m_file.skip(m_passed_zeros));
        m_passed_zeros = 0;
    }
    return m_file.write(data, size);
}

Status HoleKeepingWriter::finish() {
    const size_t held = std::exchange(m_held, 0);
    KIVO_TRY(write_run(m_block.data(), held));
    // Zeros are still pending only when the stream ended on a zero block. For 8192 bytes whose
    // second half is zeros, only 4096 were written, and setting the size supplies the rest.
    if (m_passed_zeros == 0) {
        return {};
    }
    m_passed_zeros = 0;
    return m_file.set_size(m_length);
}

Result<FileDigest> hash_open_file(File& source, std::vector<char>& buffer) {
    buffer.resize(k_read_block_size);
    Sha256 hasher;
    FileDigest digest;
    for (;;) {
        Result<size_t> got = source.read(buffer.data(), buffer.size());
        KIVO_TRY(got);
        if (*got == 0) {
            break;
        }
        hasher.update(buffer.data(), *got);
        digest.size += static_cast<int64_t>(*got);
    }
    digest.sha256_hex = to_hex(hasher.finish());
    return digest;
}

Result<FileDigest> copy_between_files(File& source, File& destination, std::vector<char>& buffer,
                                      CopySide& failed_side) {
    buffer.resize(k_read_block_size);
    Sha256 hasher;
    FileDigest digest;
    HoleKeepingWriter writer(destination);
    for (;;) {
        Result<size_t> got = source.read(buffer.data(), buffer.size());
        if (!got) {
            failed_side = CopySide::source;
            return std::move(got).take_error();
        }
        if (*got == 0) {
            break;
        }
        hasher.update(buffer.data(), *got);
        digest.size += static_cast<int64_t>(*got);
        if (Status written = writer.write(buffer.data(), *got); !written) {
            failed_side = CopySide::destination;
            return std::move(written).take_error();
        }
    }
    if (Status finished = writer.finish(); !finished) {
        failed_side = CopySide::destination;
        return std::move(finished).take_error();
    }
    digest.sha256_hex = to_hex(hasher.finish());
    return digest;
}

Result<FileDigest> copy_open_file_hashing(File& source, const std::filesystem::path& destination,
                                          std::vector<char>& buffer, CopySide& failed_side,
                                          Durability durability) {
    failed_side = CopySide::destination;
    Result<File> out = File::create(destination);
    KIVO_TRY(out);
    // A copy cut short must not stay behind looking like a whole one.
    RemoveUnlessCommitted keep(*out, destination);
    Result<FileDigest> copied = copy_between_files(source, *out, buffer, failed_side);
    if (!copied) {
        return copied;
    }
    failed_side = CopySide::destination;
    if (durability == Durability::flush_begun) {
        KIVO_TRY(out->begin_sync());
    }
    // Closing can still report a write error, so the commit waits for it.
    KIVO_TRY(out->close());
    keep.commit();
    return copied;
}

Result<FileDigest> copy_file_hashing(const std::filesystem::path& source,
                                     const std::filesystem::path& destination) {
    // The source is opened first, so a failure here leaves an existing destination untouched.
    Result<File> in = File::open_read(source);
    KIVO_TRY(in);
    std::vector<char> buffer;
    CopySide failed_side = CopySide::source;
    return copy_open_file_hashing(*in, destination, buffer, failed_side);
}

}  // namespace kivo
