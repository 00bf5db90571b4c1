#include "archive/file_copy.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "crypto/primitives.h"
#include "platform/os_error.h"

namespace kivo {

namespace {

// The file streams report failures through errno, as the C library under them
// sets it; a failure that left errno clear is reported as an I/O error.
std::string stream_error_text(int saved_errno) {
    int code = saved_errno != 0 ? saved_errno : EIO;
    return os_error_text(std::error_code(code, std::generic_category()));
}

}  // namespace

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
    errno = 0;
    auto stream = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
    if (!stream->is_open()) {
        return error(stream_error_text(errno));
    }
    return FileReader(std::move(stream));
}

Result<size_t> FileReader::read(char* buffer, size_t size) {
    if (m_stream->eof()) {
        return size_t{0};
    }
    errno = 0;
    m_stream->read(buffer, static_cast<std::streamsize>(size));
    if (m_stream->bad()) {
        return error(stream_error_text(errno));
    }
    return static_cast<size_t>(m_stream->gcount());
}

Result<FileDigest> copy_file_hashing(const std::filesystem::path& source,
                                     const std::filesystem::path& destination) {
    Result<FileReader> reader = FileReader::open(source);
    if (!reader) {
        return error(reader.error());
    }
    errno = 0;
    std::ofstream out(destination, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return error(stream_error_text(errno));
    }
    Sha256 hasher;
    FileDigest digest;
    std::vector<char> buffer(k_read_block_size);
    for (;;) {
        Result<size_t> got = reader->read(buffer.data(), buffer.size());
        if (!got) {
            return error(got.error());
        }
        if (*got == 0) {
            break;
        }
        hasher.update(buffer.data(), *got);
        digest.size += static_cast<int64_t>(*got);
        errno = 0;
        out.write(buffer.data(), static_cast<std::streamsize>(*got));
        if (!out) {
            return error(stream_error_text(errno));
        }
    }
    errno = 0;
    out.close();
    if (!out) {
        return error(stream_error_text(errno));
    }
    digest.sha256_hex = to_hex(hasher.finish());
    return digest;
}

}  // namespace kivo
