#include "archive/backup_file.h"

#include <system_error>
#include <utility>

#include "archive/file_copy.h"
#include "archive/password_probe.h"
#include "archive/reuse_rule.h"
#include "crypto/encrypted_file.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace kivo {

namespace {

std::string quoted_path_error(const char* step, const fs::path& path, const std::string& cause) {
    return std::string(step) + " '" + path_to_text(path) + "': " + cause;
}

// A file that vanished or stopped being a regular file since discovery listed
// it (an editor's swap file, a build output) is left out, not a failure: a busy
// working tree must still get its backup. None when the failure is a real one.
std::optional<std::string> left_out_reason(const fs::path& source) {
    const std::string shown = "Warning: Skipping '" + path_to_text(source) + "': ";
    if (is_absent(source)) {
        return shown + "the file vanished before it could be archived";
    }
    Result<FileInfo> info = file_info(source, LinkPolicy::refuse);
    if (info && info->kind != FileInfo::Kind::regular) {
        return shown + "it is no longer a regular file";
    }
    return std::nullopt;
}

// Makes `folder` with its parents unless it is the one this worker made last.
Status make_folder(const fs::path& folder, WorkerScratch& scratch) {
    if (folder == scratch.made_folder) {
        return {};
    }
    Result<bool> made = make_folders(folder);
    if (!made) {
        return error(made.error());
    }
    scratch.made_folder = folder;
    return {};
}

}  // namespace

std::vector<size_t> PasswordCheck::damaged_copies(const std::string& password) {
    (void)ensure(password);
    return m_damaged;
}

Status PasswordCheck::ensure(const std::string& password) {
    std::call_once(m_once, [&] {
        PasswordProbe probe = probe_password_copies(m_records, m_layout, password);
        if (probe.refused()) {
            m_outcome = error(probe.refusal(
                "Encryption password does not match the archived files of '" + m_name + "'"));
        } else {
            m_damaged = std::move(probe.damaged);
        }
    });
    return m_outcome;
}

Result<FileWork> archive_file(const RunContext& context, std::string_view relative_text,
                              WorkerScratch& scratch) {
    const fs::path source = context.source_root / path_from_text(relative_text);
    const ArchiveLayout& layout = *context.layout;
    FileWork work;

    // Metadata and content come from one open handle that never follows a
    // link, so what is recorded is what was read.
    Result<File> reader = File::open_read(source, LinkPolicy::refuse);
    if (!reader) {
        if (std::optional<std::string> reason = left_out_reason(source)) {
            work.left_out = std::move(reason);
            return work;
        }
        return error(quoted_path_error("Failed to open file for hashing", source, reader.error()));
    }
    Result<FileInfo> info = reader->info();
    if (!info) {
        return error(quoted_path_error("Failed to read file metadata for", source, info.error()));
    }
    const std::optional<PreviousRecord> previous = context.previous->find(relative_text);
    if (previous) {
        work.previous = previous->index;
    }

    // Only a file that may reuse its previous record is hashed first; any
    // other one is hashed while it is copied, in one read.
    if (previous && may_reuse(*previous, *info, *context.uncertain)) {
        Result<FileDigest> digest = hash_open_file(*reader, scratch.buffer);
        if (!digest) {
            return error(
                quoted_path_error("Failed to read file for hashing", source, digest.error()));
        }
        const std::optional<Sha256Digest> bytes = digest_from_hex(digest->sha256_hex);
        if (bytes &&
            copy_stands_for(layout, *previous, *bytes, info->permissions, *context.kept_versions)) {
            // Size, time and digest equal the previous record's: it stands as it is.
            if (!layout.encrypted()) {
                work.kept_permissions = archived_permissions(info->permissions);
            }
            return work;
        }
        // Read again from the start for the copy, still never through a link.
        reader = File::open_read(source, LinkPolicy::refuse);
        if (!reader) {
            if (std::optional<std::string> reason = left_out_reason(source)) {
                work.left_out = std::move(reason);
                return work;
            }
            return error("Failed to copy file to temp folder: " + reader.error());
        }
    }
    std::optional<fs::path> name = layout.copy_name(relative_text);
    if (!name) {
        return error("Unsafe path in archive record: '" + std::string(relative_text) + "'");
    }

    // The record describes the bytes that went into the copy, so a file that
    // changes meanwhile is never recorded with another content's hash.
    NewCopy& copy = work.copy.emplace();
    copy.mtime = recorded_mtime(*info);
    const fs::path staged = context.staging_folder / *name;
    std::string sha256_hex;
    if (layout.encrypted()) {
        if (!context.password->has_value()) {
            return error("Password is required for encrypted repository");
        }
        if (Status matches = context.password_check->ensure(**context.password); !matches) {
            return error(matches.error());
        }
        Result<EncryptedFileInfo> sealed = encrypt_open_file(*reader, staged, **context.password);
        if (!sealed) {
            return error(sealed.error());
        }
        copy.file_size = sealed->plain_size;
        sha256_hex = std::move(sealed->sha256_hex);
        copy.sealing = std::make_unique<Sealing>(
            Sealing{std::move(sealed->nonce_hex), std::move(sealed->salt_hex)});
    } else {
        if (Status made = make_folder(staged.parent_path(), scratch); !made) {
            return error("Failed to create directory structure in temp folder: " + made.error());
        }
        CopySide failed_side = CopySide::source;
        Result<FileDigest> copied =
            copy_open_file_hashing(*reader, staged, scratch.buffer, failed_side);
        if (!copied) {
            if (failed_side == CopySide::source) {
                return error(
                    quoted_path_error("Failed to read file for hashing", source, copied.error()));
            }
            return error("Failed to copy file to temp folder: " + copied.error());
        }
        // The copy keeps the source's permission bits, so a restore can give
        // them back (a key stays private, a script stays runnable).
        copy.permissions = archived_permissions(info->permissions);
        if (Status set = set_permissions(staged, *copy.permissions); !set) {
            return error("Failed to copy file to temp folder: " + set.error());
        }
        copy.file_size = static_cast<int64_t>(copied->size);
        sha256_hex = std::move(copied->sha256_hex);
    }
    const std::optional<Sha256Digest> digest = digest_from_hex(sha256_hex);
    if (!digest) {
        return error("Failed to copy file to temp folder: the digest '" + sha256_hex +
                     "' is not SHA-256 hex");
    }
    copy.digest = *digest;
    return work;
}

}  // namespace kivo
