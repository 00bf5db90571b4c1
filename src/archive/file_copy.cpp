#include "archive/file_copy.h"

#include <utility>

#include "crypto/primitives.h"
#include "platform/fs.h"

namespace kivo {

namespace {

// Closes and removes a destination that was not completed.
class RemoveUnlessCommitted {
  public:
    RemoveUnlessCommitted(File& file, const std::filesystem::path& path)
        : m_file(file), m_path(path) {}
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

}  // namespace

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
        if (Status written = destination.write(buffer.data(), *got); !written) {
            failed_side = CopySide::destination;
            return std::move(written).take_error();
        }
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
    KIVO_TRY(out->close());
    keep.commit();
    return copied;
}

Result<FileDigest> copy_file_hashing(const std::filesystem::path& source,
                                     const std::filesystem::path& destination) {
    Result<File> in = File::open_read(source);
    KIVO_TRY(in);
    std::vector<char> buffer;
    CopySide failed_side = CopySide::source;
    return copy_open_file_hashing(*in, destination, buffer, failed_side);
}

}  // namespace kivo
