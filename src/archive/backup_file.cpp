#include "archive/backup_file.h"

#include <system_error>
#include <utility>

#include "archive/file_copy.h"
#include "archive/password_probe.h"
#include "archive/reuse_rule.h"
#include "crypto/encrypted_file.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/os_error.h"
#include "platform/text.h"

namespace kivo {

namespace {

// A file that vanished or stopped being a regular file since discovery listed
// it (an editor's swap file, a build output) is left out, and so is one the
// OS refuses to open or read: a busy working tree must still get its backup.
FileWork left_out(const fs::path& source, const SourceOpen& opened) {
    FileWork work;
    work.left_out = skipped_file(source, opened);
    return work;
}

FileWork unreadable(const fs::path& source, const std::string& cause) {
    FileWork work;
    work.left_out = unreadable_file(source, cause);
    return work;
}

// True when the file's size or modification time moved between two looks at
// its open handle.
bool moved(const FileInfo& before, const FileInfo& after) {
    return before.size != after.size || before.mtime_seconds != after.mtime_seconds ||
           before.mtime_nanoseconds != after.mtime_nanoseconds;
}

// What one read of a file into its staged copy made.
struct StagedRead {
    int64_t size = 0;
    std::string sha256_hex;
    std::unique_ptr<Sealing> sealing;
};

constexpr std::string_view k_encrypt_read_failed = "Failed to read source file: ";

// Makes `folder` with its parents unless it is the one this worker made last.
Status make_folder(const fs::path& folder, WorkerScratch& scratch) {
    if (folder == scratch.made_folder) {
        return {};
    }
    Result<bool> made = make_folders(folder);
    KIVO_TRY(made);
    scratch.made_folder = folder;
    return {};
}

// Reads `reader` from where it stands into `staged` (encrypted, or a plain
// copy with `permissions`), its flush to the disk begun: the disk writes it
// while the next copies are made, and the run finishes the flush before
// anything names the copy. An error of the source's side is given in
// `source_failure` (the OS text), any other as the error.
Result<StagedRead> stage_copy(const RunContext& context, File& reader, const fs::path& staged,
                              uint32_t permissions, WorkerScratch& scratch,
                              std::optional<std::string>& source_failure) {
    StagedRead made;
    if (context.layout->encrypted()) {
        Result<EncryptedFileInfo> sealed =
            encrypt_open_file(reader, staged, **context.password, Durability::flush_begun);
        if (!sealed) {
            if (sealed.error().starts_with(k_encrypt_read_failed)) {
                source_failure = sealed.error().substr(k_encrypt_read_failed.size());
            }
            return std::move(sealed).take_error();
        }
        made.size = sealed->plain_size;
        made.sha256_hex = std::move(sealed->sha256_hex);
        made.sealing = std::make_unique<Sealing>(
            Sealing{std::move(sealed->nonce_hex), std::move(sealed->salt_hex)});
        return made;
    }
    CopySide failed_side = CopySide::source;
    Result<FileDigest> copied = copy_open_file_hashing(reader, staged, scratch.buffer, failed_side,
                                                       Durability::flush_begun);
    if (!copied) {
        if (failed_side == CopySide::source) {
            source_failure = copied.error();
        }
        return error("Failed to copy file to temp folder: " + copied.error());
    }
    // The copy keeps the source's permission bits, so a restore can give
    // them back (a key stays private, a script stays runnable).
    if (Status set = set_permissions(staged, archived_permissions(permissions)); !set) {
        return error("Failed to copy file to temp folder: " + set.error());
    }
    made.size = copied->size;
    made.sha256_hex = std::move(copied->sha256_hex);
    return made;
}

}  // namespace

std::vector<size_t> PasswordCheck::damaged_copies(const std::string& password) {
    (void)ensure(password);
    return m_damaged;
}

Status PasswordCheck::ensure(const std::string& password) {
    std::call_once(m_once, [&] {
        PasswordProbe probe =
            probe_password_copies(m_records, m_layout, password, &m_in_doubt, m_source_root);
        if (probe.refused()) {
            m_outcome =
                error(ErrorKind::wrong_password, probe.refusal(password_mismatch_lead(m_name)));
        } else {
            m_damaged = std::move(probe.damaged);
        }
    });
    return m_outcome;
}

Result<FileWork> archive_file(const RunContext& context, std::string_view relative_text,
                              WorkerScratch& scratch) {
    const fs::path source = context.source_root / path_from_name_text(relative_text);
    const ArchiveLayout& layout = *context.layout;

    // Metadata and content come from one handle, opened below the repository
    // root without following a link anywhere on the way, so what is recorded
    // is what was read and nothing outside the repository is ever read.
    SourceOpen opened = scratch.opener.open(*context.source_folder, relative_text);
    if (!opened.file) {
        return left_out(source, opened);
    }
    File reader = std::move(*opened.file);
    Result<FileInfo> info = reader.info();
    if (!info) {
        return unreadable(source, info.error());
    }
    FileWork work;
    const std::optional<PreviousRecord> previous = context.previous->find(relative_text);
    if (previous) {
        work.previous = previous->index;
    }
    // Opens the file again to read it from the start, still never through a
    // link; the outcome when it is to be left out.
    auto reopen = [&]() -> std::optional<FileWork> {
        SourceOpen again = scratch.opener.open(*context.source_folder, relative_text);
        if (!again.file) {
            return left_out(source, again);
        }
        reader = std::move(*again.file);
        info = reader.info();
        if (!info) {
            return unreadable(source, info.error());
        }
        return std::nullopt;
    };

    // Only a file that may reuse its previous record is hashed first; any
    // other one is hashed while it is copied, in one read.
    if (previous && may_reuse(*previous, *info, *context.uncertain)) {
        Result<FileDigest> digest = hash_open_file(reader, scratch.buffer);
        if (!digest) {
            return unreadable(source, digest.error());
        }
        const std::optional<Sha256Digest> bytes = digest_from_hex(digest->sha256_hex);
        if (bytes && copy_stands_for(layout, *previous, *bytes, info->permissions,
                                     *context.kept_versions, scratch.copies)) {
            // Size, time and digest equal the previous record's: it stands as it is.
            if (!layout.encrypted()) {
                work.kept_permissions = archived_permissions(info->permissions);
            }
            return work;
        }
        if (std::optional<FileWork> out = reopen()) {
            return std::move(*out);
        }
    }
    std::optional<fs::path> name = layout.copy_name(relative_text);
    if (!name) {
        return error("Unsafe path in archive record: '" + std::string(relative_text) + "'");
    }
    const fs::path staged = context.staging_folder / *name;
    if (layout.encrypted()) {
        if (!context.password->has_value()) {
            return error("Password is required for encrypted repository");
        }
        KIVO_TRY(context.password_check->ensure(**context.password));
    } else if (Status made = make_folder(staged.parent_path(), scratch); !made) {
        return error("Failed to create directory structure in temp folder: " + made.error());
    }

    // The record describes the bytes that went into the copy, so a file that
    // changes meanwhile is never recorded with another content's hash. A file
    // whose size or time moved while it was read may be torn (its head from
    // before, its tail from after): it is read again, and kept with a warning
    // when it never holds still.
    StagedRead made;
    for (int pass = 1;; ++pass) {
        std::optional<std::string> source_failure;
        Result<StagedRead> read =
            stage_copy(context, reader, staged, info->permissions, scratch, source_failure);
        if (!read) {
            if (source_failure) {
                return unreadable(source, *source_failure);
            }
            return std::move(read).take_error();
        }
        made = std::move(read).value();
        if (context.after_read_pass != nullptr && *context.after_read_pass) {
            (*context.after_read_pass)(relative_text, pass);
        }
        Result<FileInfo> after = reader.info();
        if (!after) {
            return unreadable(source, after.error());
        }
        if (!moved(*info, *after)) {
            break;
        }
        if (pass == k_read_passes) {
            work.changed_while_read = "Warning: '" + shown_path(source) +
                                      "' changed while it was read; its copy may mix old and "
                                      "new content";
            break;
        }
        if (std::optional<FileWork> out = reopen()) {
            return std::move(*out);
        }
    }
    NewCopy& copy = work.copy.emplace();
    copy.mtime = recorded_mtime(*info);
    copy.file_size = made.size;
    copy.sealing = std::move(made.sealing);
    if (!layout.encrypted()) {
        copy.permissions = archived_permissions(info->permissions);
    }
    const std::optional<Sha256Digest> digest = digest_from_hex(made.sha256_hex);
    if (!digest) {
        return error("Failed to copy file to temp folder: the digest '" + made.sha256_hex +
                     "' is not SHA-256 hex");
    }
    copy.digest = *digest;
    return work;
}

}  // namespace kivo
