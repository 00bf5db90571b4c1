/*
 * Reads and writes whole files and handles path and temporary-name questions in code common to the
 * platforms. Both readers end in read_to_end and both writers in write_whole_file; they differ in
 * the checks made before and in the rename that follows an atomic write. Errors come back as
 * Status or Result values, and the first one met is the one reported.
 */
#include "platform/fs.h"

#include <algorithm>
#include <atomic>

#include "platform/file.h"
#include "platform/text.h"

namespace kivo {

std::optional<fs::path> path_below(const fs::path& folder, const fs::path& path) {
    const fs::path folder_form = comparable_path_form(folder);
    const fs::path path_form = comparable_path_form(path);
    auto [folder_end, path_end] =
        std::mismatch(folder_form.begin(), folder_form.end(), path_form.begin(), path_form.end());
    // Some component of the folder was not matched. "/a/b" and "/a/b/c/d" give "c/d", but "/a/bc"
    // stops at "bc" and gives none, although the text begins alike.
    if (folder_end != folder_form.end()) {
        return std::nullopt;
    }
    fs::path below;
    for (; path_end != path_form.end(); ++path_end) {
        below /= *path_end;
    }
    return below;
}

bool can_examine(const fs::path& path) {
    return file_info(path, LinkPolicy::follow).ok();
}

Status check_regular_or_absent(const fs::path& path) {
    Result<FileInfo> info = file_info(path, LinkPolicy::refuse);
    if (!info || info->kind == FileInfo::Kind::regular) {
        return {};
    }
    const char* kind = info->kind == FileInfo::Kind::link        ? "a symbolic link"
                       : info->kind == FileInfo::Kind::directory ? "a folder"
                                                                 : "a FIFO, socket or device";
    return error("'" + path_to_text(path) + "' is " + kind + ", not a regular file");
}

std::string unique_temp_name(std::string_view prefix) {
    // A short name of its own, so that a target whose name is near the system's
    // limit still gets a temporary sibling.
    static std::atomic<unsigned long> counter{0};
    // The atomic increment gives each thread its own number, and the process id separates
    // processes, as in ".kivo-tmp-4120-0".
    return std::string(prefix) + std::to_string(process_id()) + "-" + std::to_string(counter++);
}

fs::path sibling_temp_path(const fs::path& target) {
    // Staying in the target's folder keeps both names on one volume, which an atomic rename needs.
    return target.parent_path() / unique_temp_name();
}

namespace {

// Writes the file; with `durable` the bytes reach the disk before it returns.
Status write_whole_file(const fs::path& path, std::string_view bytes, bool durable) {
    auto file = File::create(path);
    KIVO_TRY(file);
    Status written = file->write(bytes.data(), bytes.size());
    // The flush needs the open handle, so it comes before close, and it is skipped once a write
    // has failed.
    if (written && durable) {
        written = file->sync();
    }
    Status closed = file->close();
    // An earlier failure wins over one from close, as it is nearer the cause.
    return written ? closed : written;
}

// Reads `file` from where it stands to its end; more than `limit` bytes (it
// may have grown since its size was read) fail with `too_large`.
Result<std::string> read_to_end(File& file, uint64_t limit, const std::string& too_large) {
    std::string content;
    char buffer[65536];
    for (;;) {
        auto got = file.read(buffer, sizeof buffer);
        KIVO_TRY(got);
        if (*got == 0) {
            return content;
        }
        // Checked before appending, so the content never exceeds the limit. With a limit of 100
        // and 90 bytes held, 10 more pass and 11 fail.
        if (content.size() + *got > limit) {
            return error(too_large);
        }
        content.append(buffer, *got);
    }
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
    auto file = File::open_read(path);
    KIVO_TRY(file);
    // No size can exceed UINT64_MAX, so the message is never used.
    return read_to_end(*file, UINT64_MAX, std::string());
}

Result<std::string> read_regular_file(const fs::path& path, uint64_t limit, FileInfo* opened) {
    auto file = File::open_regular(path);
    KIVO_TRY(file);
    constexpr uint64_t k_kib = 1024;
    constexpr uint64_t k_mib = 1024 * k_kib;
    const std::string too_large =
        "The file is larger than " + (limit % k_mib == 0   ? std::to_string(limit / k_mib) + " MiB"
                                      : limit % k_kib == 0 ? std::to_string(limit / k_kib) + " KiB"
                                                           : std::to_string(limit) + " bytes");
    auto info = file->info();
    KIVO_TRY(info);
    // Refuses a large file before reading any of it; read_to_end catches one that grows later.
    if (info->size > limit) {
        return error(too_large);
    }
    if (opened != nullptr) {
        *opened = *info;
    }
    return read_to_end(*file, limit, too_large);
}

Status write_file(const fs::path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, false);
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
    fs::path temp = sibling_temp_path(path);
    Status result = write_whole_file(temp, bytes, true);
    if (result) {
        // The bytes are already flushed and the file closed, so the new name never stands for
        // unwritten content.
        result = replace_file(temp, path);
    }
    // The result of the removal is dropped so that the caller gets the original error.
    if (!result) {
        (void)remove_entry(temp);
    }
    return result;
}

}  // namespace kivo
