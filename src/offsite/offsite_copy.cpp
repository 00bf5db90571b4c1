/*
 * Brings one repository's copy at a remote up to date. local_archive_id and claim_remote tie the
 * location to this archive and belong first, since copy_repository_offsite doesn't look at the
 * marker. That function exports the catalog, collects the objects it names, sends those the remote
 * lacks, replaces the Git state index and the catalog, and last deletes objects no longer named.
 * This order keeps the remote catalog from naming an object that has yet to be sent or is already
 * deleted, even when a run breaks off.
 */
#include "offsite/offsite_copy.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "archive/git_state_store.h"
#include "crypto/encrypted_file.h"
#include "db/catalog_ops.h"
#include "offsite/catalog_export.h"
#include "offsite/offsite_git_state.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

bool is_lower_hex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return !text.empty();
}

// Two digits make a byte: "1f" is 1 * 16 + 15 = 31. An odd length is refused first, so hex[i + 1]
// stays inside the text.
Result<std::vector<uint8_t>> hex_bytes(std::string_view hex) {
    if (hex.size() % 2 != 0 || !is_lower_hex(hex)) {
        return error("not hexadecimal");
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        bytes.push_back(static_cast<uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    }
    return bytes;
}

// The header the remote holds for the repository, or a new one written there.
Result<RemoteRepositoryHeader> repository_header(const OffsiteRemote& remote,
                                                 const Repository& repository) {
    const std::string where =
        remote.location.join(remote_repository_path(repository.name, k_remote_repository_header));
    Result<std::optional<std::string>> text = remote.rclone.read_file(where);
    KIVO_TRY(text);
    if (text->has_value()) {
        Result<RemoteRepositoryHeader> header = parse_repository_header(**text, repository.name);
        KIVO_TRY(header);
        // A repository whose encrypt setting differs from the stored header is refused, so plain
        // and encrypted objects don't mix in one remote folder.
        if (header->encrypted != repository.encrypt) {
            return error("The off-site location '" + remote.location.text() + "' holds '" +
                         repository.name + "' as " +
                         (header->encrypted ? "an encrypted" : "a plain") + " repository; it is " +
                         (repository.encrypt ? "encrypted" : "plain") + " here");
        }
        return header;
    }
    RemoteRepositoryHeader header;
    header.encrypted = repository.encrypt;
    // The salt is made once and stored before any object is named with it; later runs read it back
    // and so derive the same key from the same password. A plain repository has none.
    if (header.encrypted) {
        Salt salt{};
        KIVO_TRY(random_bytes(salt.data(), salt.size()));
        header.name_salt = to_hex(salt);
    }
    KIVO_TRY(remote.rclone.write_file(where, repository_header_text(header)));
    return header;
}

// One object the catalog names: where its bytes are here, and its size.
struct NeededObject {
    fs::path local;
    uint64_t size = 0;
};

// A second name for `from` at `to`, or a copy where the volume takes no links.
Status stage_file(const fs::path& from, const fs::path& to) {
    if (make_hard_link(from, to)) {
        return {};
    }
    return copy_file_replacing(from, to);
}

}  // namespace

// Meant for an encrypted repository: a header made for a plain one has no salt, and hex_bytes
// refuses empty text. The length is checked before the copy because a longer text would overrun
// the fixed-size salt.
Result<AesKey> naming_key(const std::string& password, const RemoteRepositoryHeader& header) {
    Result<std::vector<uint8_t>> bytes = hex_bytes(header.name_salt);
    if (!bytes || bytes->size() != Salt{}.size()) {
        return error("The off-site name salt is damaged");
    }
    Salt salt{};
    std::copy(bytes->begin(), bytes->end(), salt.begin());
    return derive_key(password, salt);
}

// A new id is made only when the file is absent. One that can't be read or isn't 32 lower-case hex
// digits is an error and stays as it is, since a fresh id would no longer match the marker
// claim_remote left at the remote. trim takes off the newline written with the id.
Result<std::string> local_archive_id(const WritableArchive& archive) {
    const fs::path file = archive.folder().archive_id_path();
    if (!is_absent(file)) {
        Result<std::string> text = read_regular_file(file, 1024);
        if (!text) {
            return error("Failed to read the archive id '" + path_to_text(file) +
                         "': " + text.error());
        }
        std::string id(trim(*text));
        if (id.size() == 32 && is_lower_hex(id)) {
            return id;
        }
        return error("Failed to read the archive id '" + path_to_text(file) +
                     "': not 32 hexadecimal digits");
    }
    Result<std::string> id = new_archive_id();
    KIVO_TRY(id);
    if (Status written = write_file_atomic(file, *id + "\n"); !written) {
        return error("Failed to write the archive id '" + path_to_text(file) +
                     "': " + written.error());
    }
    return id;
}

// The first archive to arrive writes its marker; after that only the same archive_id may use the
// location. The machine name serves the message alone, so an archive moved to another machine
// still matches.
Status claim_remote(const OffsiteRemote& remote, const RemoteArchiveMarker& ours) {
    const std::string where = remote.location.join(k_remote_marker_name);
    Result<std::optional<std::string>> text = remote.rclone.read_file(where);
    KIVO_TRY(text);
    if (!text->has_value()) {
        return remote.rclone.write_file(where, marker_text(ours));
    }
    Result<RemoteArchiveMarker> theirs = parse_marker(**text);
    KIVO_TRY(theirs);
    if (theirs->archive_id != ours.archive_id) {
        return error("The off-site location '" + remote.location.text() +
                     "' holds another archive's copy (" + theirs->archive_id + ", from '" +
                     theirs->machine + "'); give each archive a location of its own");
    }
    return {};
}

Result<RepositoryCopy> copy_repository_offsite(const OffsiteRemote& remote,
                                               const WritableArchive& archive, Catalog& catalog,
                                               const Repository& repository,
                                               const std::optional<std::string>& password,
                                               const ProgressSink& progress) {
    // Checked before the remote is contacted, so a missing password changes nothing there. The
    // later uses of *password rely on this.
    if (repository.encrypt && !password) {
        return error("Encryption password is required for '" + repository.name +
                     "' but not provided or stored.");
    }
    Result<ArchiveLayout> layout = archive.layout(repository);
    KIVO_TRY(layout);
    Result<RemoteRepositoryHeader> header = repository_header(remote, repository);
    KIVO_TRY(header);
    std::optional<AesKey> key;
    if (repository.encrypt) {
        KIVO_TRY_ASSIGN(key, naming_key(*password, *header));
    }

    // The staging folder holds the exported catalog and a name per object to send.
    const fs::path staging = archive.folder().offsite_staging_folder(repository.name);
    // Clears what a run that was cut off may have left, so old staged objects can't be sent along
    // with new ones.
    KIVO_TRY(delete_tree(staging));
    const fs::path outgoing = staging / "data";
    KIVO_TRY(make_folders(outgoing));
    // From here on each return, early ones through KIVO_TRY included, removes the staging folder;
    // a failed removal is ignored.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { (void)delete_tree(folder); }
    } cleanup{staging};

    std::map<std::string, NeededObject> needed;
    GitStateOnRemote git_state;
    {
        // Objects are collected from the exported copy and not the live catalog, so they match the
        // catalog that is sent. The end of the block closes the export before its file is
        // encrypted and uploaded.
        Result<Catalog> exported = export_repository_catalog(catalog, repository, staging);
        KIVO_TRY(exported);
        Result<std::vector<ArchiveSession>> sessions =
            list_archive_sessions(*exported, repository.id);
        KIVO_TRY(sessions);
        // The visitor returns nothing that could report a failure, so the first bad path is kept
        // here and later records return at once.
        std::optional<std::string> unusable;
        for (const ArchiveSession& session : *sessions) {
            KIVO_TRY(visit_file_records(*exported, session.id, [&](const FileRecord& record) {
                if (unusable) {
                    return;
                }
                std::optional<fs::path> local = layout->stored_copy(record);
                const std::string name = remote_object_name(record, key);
                // The name must be 64 lower-case hex digits before it becomes part of a path here
                // and at the remote.
                if (!local || name.size() != 64 || !is_lower_hex(name)) {
                    unusable = record.relative_path;
                    return;
                }
                // Records that share an object name share one entry, so a copy named by several
                // sessions is sent once.
                needed.try_emplace(
                    remote_object_path(name),
                    NeededObject{*local, stored_copy_size(record, repository.encrypt)});
            }));
        }
        if (unusable) {
            return error("The record of '" + *unusable + "' names no copy that can be sent");
        }
        // The sessions' git state goes along, its files objects like the copies.
        std::vector<int64_t> ids;
        for (const ArchiveSession& session : *sessions) {
            ids.push_back(session.id);
        }
        const GitStateStore store(archive.folder().git_state_folder(repository.name),
                                  repository.encrypt);
        KIVO_TRY_ASSIGN(git_state, git_state_for_remote(store, ids, key));
        for (const auto& [name, object] : git_state.objects) {
            needed.try_emplace(remote_object_path(name), NeededObject{object.local, object.size});
        }
    }

    const std::string data =
        remote.location.join(remote_repository_path(repository.name, k_remote_data_folder));
    Result<std::map<std::string, uint64_t>> present = remote.rclone.list_files(data);
    KIVO_TRY(present);

    RepositoryCopy done;
    std::vector<std::string> sending;
    for (const auto& [name, object] : needed) {
        auto there = present->find(name);
        // Presence is judged by path and size, so an object of another size is sent again.
        if (there != present->end() && there->second == object.size) {
            ++done.objects_present;
            continue;
        }
        // The staged tree repeats the remote paths, so one copy_folder call puts each object in
        // its place.
        const fs::path staged_path = outgoing / path_from_text(name);
        KIVO_TRY(make_folders(staged_path.parent_path()));
        if (Status staged = stage_file(object.local, staged_path); !staged) {
            return error("Failed to stage the copy '" + path_to_text(object.local) +
                         "' for the off-site copy: " + staged.error());
        }
        sending.push_back(name);
        done.bytes_sent += object.size;
    }
    if (!sending.empty()) {
        RcloneProgressSink sent;
        if (progress) {
            sent = [&progress, files = sending.size(),
                    bytes = done.bytes_sent](const RcloneProgress& state) {
                // Dividing before multiplying keeps large sizes from overflowing, and the
                // remainder is added back: 250 bytes at 50 percent give 2 * 50 + 50 * 50 / 100 =
                // 125. The file count is capped so that it can't pass the total.
                progress(WorkProgress{std::min(state.files_done, files), files,
                                      bytes / 100 * static_cast<uint64_t>(state.percent) +
                                          bytes % 100 * static_cast<uint64_t>(state.percent) / 100,
                                      bytes});
            };
        }
        // Each object is looked up alone when they are few against what is there.
        const bool few = sending.size() * 10 < present->size();
        // With 1000 objects there, 99 to send count as few (990 < 1000) and 100 do not. A failure
        // here returns before the index and catalog are touched.
        KIVO_TRY(remote.rclone.copy_folder(path_to_text(outgoing), data, few, sent));
    }
    done.objects_sent = sending.size();

    // The git state's index, then the catalog last, each whole: uploaded under
    // a passing name, then moved over the old one.
    const fs::path index_file = staging / remote_git_index_name(false);
    KIVO_TRY(write_file(index_file, git_state.index));
    fs::path index_sent = index_file;
    if (repository.encrypt) {
        index_sent = staging / remote_git_index_name(true);
        KIVO_TRY(encrypt_file(index_file, index_sent, *password));
    }
    const std::string index_name = remote.location.join(
        remote_repository_path(repository.name, remote_git_index_name(repository.encrypt)));
    KIVO_TRY(remote.rclone.copy_file(path_to_text(index_sent),
                                     index_name + std::string(k_remote_partial_suffix)));
    KIVO_TRY(
        remote.rclone.move_file(index_name + std::string(k_remote_partial_suffix), index_name));

    const std::string catalog_name = remote_catalog_name(repository.encrypt);
    fs::path catalog_file = staging / std::string(k_catalog_file_name);
    if (repository.encrypt) {
        const fs::path sealed = staging / catalog_name;
        Result<EncryptedFileInfo> encrypted = encrypt_file(catalog_file, sealed, *password);
        KIVO_TRY(encrypted);
        catalog_file = sealed;
    }
    const std::string final_name =
        remote.location.join(remote_repository_path(repository.name, catalog_name));
    const std::string partial_name = final_name + std::string(k_remote_partial_suffix);
    KIVO_TRY(remote.rclone.copy_file(path_to_text(catalog_file), partial_name));
    // This move is the switch to the new state. Until it is done the old catalog is in force and
    // may name objects this run no longer needs, which is why none has been deleted yet.
    KIVO_TRY(remote.rclone.move_file(partial_name, final_name));

    // Only now may what no kept session names go.
    std::vector<std::string> unnamed;
    // An object sent again for its size is in needed too, so it isn't taken for a leftover.
    for (const auto& [name, size] : *present) {
        if (!needed.contains(name)) {
            unnamed.push_back(name);
        }
    }
    if (!unnamed.empty()) {
        // Should this fail, the new catalog already stands, and a later run that gets this far
        // lists the leftovers again and removes them.
        KIVO_TRY(remote.rclone.delete_listed(data, unnamed, staging / "removing.txt"));
    }
    done.objects_removed = unnamed.size();
    return done;
}

}  // namespace kivo
