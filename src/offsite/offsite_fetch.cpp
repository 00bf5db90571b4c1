/*
 * Reads an off-site copy back through rclone and lays it out in a local work folder. The header
 * comes first, since it decides whether the catalog is decrypted and a naming key derived; the
 * catalog then says which objects to ask for. The resulting RemoteCatalog is what the later steps
 * share: its folder holds the opened catalog and a staging folder of downloaded objects. Session
 * copies and git state are linked or copied out of that staging folder to where the archive layout
 * or the git state store expects them, while the check compares the staged objects with their
 * records and places nothing.
 */
#include "offsite/offsite_fetch.h"

#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/file_copy.h"
#include "archive/git_state_store.h"
#include "archive/git_state_text.h"
#include "crypto/encrypted_file.h"
#include "db/catalog_ops.h"
#include "offsite/offsite_git_state.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// Where fetched objects wait inside the work folder before they are placed.
constexpr std::string_view k_objects_folder = ".objects";

std::string data_folder(const OffsiteRemote& remote, const std::string& name) {
    return remote.location.join(remote_repository_path(name, k_remote_data_folder));
}

// Brings the named objects from the repository's data folder into `into`, keeping their relative
// paths. Callers look for absent files afterwards themselves, since each of them treats a missing
// object differently. The list file has one fixed name in the work folder, so two downloads for
// the same RemoteCatalog must not run at once.
Status download(const OffsiteRemote& remote, const RemoteCatalog& fetched,
                const std::set<std::string>& names, const fs::path& into, bool few) {
    // The folder is made even when nothing is asked for; with no names rclone is not started at
    // all.
    KIVO_TRY(make_folders(into));
    if (names.empty()) {
        return {};
    }
    return remote.rclone.copy_listed(
        data_folder(remote, fetched.repository.name), path_to_text(into),
        std::vector<std::string>(names.begin(), names.end()), fetched.folder / "fetching.txt", few);
}

}  // namespace

// No marker file and an unreadable remote are kept apart: the first is not_found, the second
// passes on rclone's own error.
Result<RemoteArchiveMarker> read_remote_marker(const OffsiteRemote& remote) {
    Result<std::optional<std::string>> text =
        remote.rclone.read_file(remote.location.join(k_remote_marker_name));
    KIVO_TRY(text);
    if (!text->has_value()) {
        return error(ErrorKind::not_found,
                     "'" + remote.location.text() + "' holds no off-site copy of a Kivo archive");
    }
    return parse_marker(**text);
}

Result<std::vector<std::string>> remote_repository_names(const OffsiteRemote& remote) {
    Result<std::vector<std::string>> folders = remote.rclone.list_folders(remote.location.text());
    KIVO_TRY(folders);
    std::vector<std::string> names;
    // A folder counts as a repository only if it holds a header file, so unrelated folders are
    // passed over. This costs one rclone run per folder, and the first one that fails ends the
    // listing.
    for (const std::string& folder : *folders) {
        Result<std::optional<std::string>> header = remote.rclone.read_file(
            remote.location.join(remote_repository_path(folder, k_remote_repository_header)));
        KIVO_TRY(header);
        if (header->has_value()) {
            names.push_back(folder);
        }
    }
    return names;
}

Result<RemoteRepositoryHeader> read_remote_header(const OffsiteRemote& remote,
                                                  const std::string& name) {
    Result<std::optional<std::string>> text = remote.rclone.read_file(
        remote.location.join(remote_repository_path(name, k_remote_repository_header)));
    KIVO_TRY(text);
    if (!text->has_value()) {
        return error(ErrorKind::not_found,
                     "'" + remote.location.text() + "' holds no copy of '" + name + "'");
    }
    return parse_repository_header(**text, name);
}

// Order matters here: download, decrypt to the plain catalog name, derive the naming key, open,
// then find the row. The work folder must outlive the result, whose catalog was opened inside it.
Result<RemoteCatalog> fetch_remote_catalog(const OffsiteRemote& remote, const std::string& name,
                                           const RemoteRepositoryHeader& header,
                                           const std::optional<std::string>& password,
                                           const fs::path& folder) {
    const std::string catalog_name = remote_catalog_name(header.encrypted);
    const fs::path plain = folder / std::string(k_catalog_file_name);
    // A plain catalog is downloaded straight to the name it is opened under; an encrypted one
    // lands beside it first, because decryption needs a separate source and target.
    const fs::path fetched_file = header.encrypted ? folder / catalog_name : plain;
    // A server may still be putting the new catalog in the old one's place
    // (a WebDAV MOVE over an existing file is a removal, then a rename) when
    // the copy that asked for it was stopped: the catalog is asked again a
    // few times before its absence counts.
    Status copied;
    // Five attempts with a 300 ms pause before each but the first, so at most 1.2 s of waiting on
    // top of rclone's own time. An attempt succeeds only if rclone reports success and the file is
    // really there. `copied` keeps the last attempt's status, so an earlier failure is forgotten
    // once a later attempt works.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        copied = remote.rclone.copy_file(
            remote.location.join(remote_repository_path(name, catalog_name)),
            path_to_text(fetched_file));
        if (copied && !is_absent(fetched_file)) {
            break;
        }
    }
    KIVO_TRY(copied);
    // Reached when the last run reported success yet left no file.
    if (is_absent(fetched_file)) {
        return error("'" + remote.location.text() + "' holds no catalog of '" + name + "'");
    }
    std::optional<AesKey> key;
    if (header.encrypted) {
        if (!password) {
            return error("Decryption password is required but not provided or stored.");
        }
        Status opened = decrypt_file(fetched_file, plain, *password);
        if (!opened) {
            return error(opened.kind(),
                         "The off-site catalog of '" + name + "' does not open: " + opened.error());
        }
        // Derived once here and carried in the result, so that later steps can name objects
        // without the password. For a plain repository the key stays empty.
        KIVO_TRY_ASSIGN(key, naming_key(*password, header));
    }
    auto damaged = [&](const std::string& cause) {
        return error("The off-site catalog of '" + name + "' is damaged: " + cause);
    };
    Result<Catalog> catalog = open_catalog(path_to_text(folder), [](const std::string&) {});
    if (!catalog) {
        return damaged(catalog.error());
    }
    Result<std::vector<Repository>> rows = list_repositories(*catalog);
    if (!rows) {
        return damaged(rows.error());
    }
    for (Repository& row : *rows) {
        if (row.name == name) {
            // Both flags are used later: the layout is made from the row, while git state and the
            // check go by the header. If they disagreed, files would be named for one form and
            // read as the other.
            if (row.encrypt != header.encrypted) {
                return damaged("it and its header disagree on encryption");
            }
            return RemoteCatalog{header, std::move(row), std::move(*catalog), folder, key};
        }
    }
    return damaged("it holds no repository '" + name + "'");
}

// Works in two passes: the records are turned into object names and target places, then the
// objects are downloaded together and put in place. That takes one rclone run instead of one per
// file.
Status fetch_session_copies(const OffsiteRemote& remote, RemoteCatalog& fetched, int64_t session_id,
                            const std::function<bool(std::string_view)>& keep) {
    Result<ArchiveLayout> layout = ArchiveFolder(fetched.folder).layout(fetched.repository);
    KIVO_TRY(layout);
    // `placing` has one entry per kept record, `names` one per distinct object. Two records that
    // give the same object name make one download and two placings.
    std::vector<std::pair<std::string, fs::path>> placing;
    std::set<std::string> names;
    KIVO_TRY(visit_file_records(fetched.catalog, session_id, [&](const FileRecord& record) {
        if (keep && !keep(record.relative_path)) {
            return;
        }
        std::optional<fs::path> place = layout->copy_path(record.relative_path);
        if (!place) {
            return;  // the restore refuses such a path itself
        }
        std::string name = remote_object_path(remote_object_name(record, fetched.key));
        names.insert(name);
        placing.emplace_back(std::move(name), std::move(*place));
    }));
    const fs::path objects = fetched.folder / std::string(k_objects_folder);
    // A partial restore fetches few of the objects there are.
    KIVO_TRY(download(remote, fetched, names, objects, static_cast<bool>(keep)));
    // Made even if no record was kept, so the repository's folder exists for whoever reads the
    // layout.
    KIVO_TRY(make_folders(layout->folder()));
    for (const auto& [name, place] : placing) {
        const fs::path object = objects / path_from_text(name);
        if (is_absent(object)) {
            continue;
        }
        KIVO_TRY(make_folders(place.parent_path()));
        // A hard link spares a second copy of the bytes. When it cannot be made, for whatever
        // reason, the object is copied over the place instead.
        if (Status linked = make_hard_link(object, place); !linked) {
            KIVO_TRY(copy_file_replacing(object, place));
        }
    }
    return {};
}

namespace {

// Puts a fetched object where the store looks for it.
Status place_fetched(const fs::path& object, const fs::path& place) {
    if (is_absent(object)) {
        return error("the off-site copy lacks an object of its git state");
    }
    if (Status linked = make_hard_link(object, place); !linked) {
        KIVO_TRY(copy_file_replacing(object, place));
    }
    return {};
}

}  // namespace

// Goes from index to state file to the objects that state names. Each step needs the one before
// it: the store can read the session only once its state file is in place, and only then are the
// stored ids known. An encrypted repository needs `password` to be set.
Status fetch_session_git_state(const OffsiteRemote& remote, const RemoteCatalog& fetched,
                               int64_t session_id, const std::optional<std::string>& password) {
    const std::string& name = fetched.repository.name;
    const bool encrypted = fetched.header.encrypted;
    const fs::path index_file = fetched.folder / remote_git_index_name(encrypted);
    const std::string index_remote =
        remote.location.join(remote_repository_path(name, remote_git_index_name(encrypted)));
    Result<std::optional<std::string>> index_bytes = remote.rclone.read_file(index_remote);
    KIVO_TRY(index_bytes);
    if (!index_bytes->has_value()) {
        return {};  // copied before the git state went along
    }
    std::string index_text = std::move(**index_bytes);
    if (encrypted) {
        // The encrypted index goes to disk because decrypt_stream reads from a file. The text is
        // then cleared, as the decrypted pieces are appended to the same string and would
        // otherwise follow the encrypted bytes.
        KIVO_TRY(write_file(index_file, index_text));
        index_text.clear();
        KIVO_TRY(decrypt_stream(index_file, *password, [&](const uint8_t* data, size_t size) {
            index_text.append(reinterpret_cast<const char*>(data), size);
            return Status{};
        }));
    }
    KIVO_TRY_ASSIGN(GitStateIndex index, parse_git_state_index(index_text));
    auto state = index.sessions.find(session_id);
    // The index lists only sessions that had a state file when it was made, so absence means
    // nothing to fetch, not damage.
    if (state == index.sessions.end()) {
        return {};
    }
    const fs::path objects = fetched.folder / std::string(k_objects_folder);
    // The state file is fetched alone, since its contents decide what the second download asks
    // for.
    KIVO_TRY(download(remote, fetched, {remote_object_path(state->second)}, objects, true));
    const GitStateStore store(ArchiveFolder(fetched.folder).git_state_folder(name), encrypted);
    KIVO_TRY_ASSIGN(fs::path state_place, store.place_for_state(session_id));
    KIVO_TRY(
        place_fetched(objects / path_from_text(remote_object_path(state->second)), state_place));
    KIVO_TRY_ASSIGN(std::optional<std::vector<GitTreeState>> trees,
                    store.read_session(session_id, password));
    if (!trees) {
        return {};
    }
    std::set<std::string> names;
    std::vector<std::pair<std::string, std::string>> placing;  // stored id, object
    for (const std::string& id : stored_ids_of(*trees)) {
        auto object = index.objects.find(id);
        // Every id is looked up before the second download starts, so an incomplete index fails
        // without fetching any of these objects.
        if (object == index.objects.end()) {
            return error("the off-site git state index names no object for '" + id + "'");
        }
        names.insert(remote_object_path(object->second));
        placing.emplace_back(id, object->second);
    }
    // Stored ids that share an object are fetched once through `names`, but each id still gets its
    // own place from `placing`.
    KIVO_TRY(download(remote, fetched, names, objects, true));
    for (const auto& [id, object] : placing) {
        KIVO_TRY_ASSIGN(fs::path place, store.place_for_object(id));
        KIVO_TRY(place_fetched(objects / path_from_text(remote_object_path(object)), place));
    }
    return {};
}

// Missing or damaged objects become lines in `problems` and the check goes on; only a failure to
// read the catalog or to run the download ends it with an error.
Result<RemoteCheck> check_remote_repository(const OffsiteRemote& remote, RemoteCatalog& fetched,
                                            const std::optional<std::string>& password) {
    // Each object once, with the first record that names it.
    std::map<std::string, FileRecord> objects;
    Result<std::vector<ArchiveSession>> sessions =
        list_archive_sessions(fetched.catalog, fetched.repository.id);
    KIVO_TRY(sessions);
    for (const ArchiveSession& session : *sessions) {
        KIVO_TRY(visit_file_records(fetched.catalog, session.id, [&](const FileRecord& record) {
            // try_emplace keeps the first record for a name, so an object shared by several
            // sessions is downloaded and counted once, and a problem line shows that first
            // record's path.
            objects.try_emplace(remote_object_path(remote_object_name(record, fetched.key)),
                                record);
        }));
    }
    std::set<std::string> names;
    for (const auto& [name, record] : objects) {
        names.insert(name);
    }
    const fs::path into = fetched.folder / std::string(k_objects_folder);
    // The whole repository is wanted here, so `few` is false and rclone lists folders rather than
    // looking up each file.
    KIVO_TRY(download(remote, fetched, names, into, false));

    RemoteCheck check;
    // False only for an encrypted repository without a password, where the size is all that can be
    // compared.
    check.contents_read = !fetched.header.encrypted || password.has_value();
    std::vector<char> buffer;
    for (const auto& [name, record] : objects) {
        ++check.objects;
        const fs::path object = into / path_from_text(name);
        Result<FileInfo> info = file_info(object, LinkPolicy::refuse);
        if (!info) {
            check.problems.push_back("Missing on the remote: '" + record.relative_path + "'");
            continue;
        }
        // Counts the size found, damaged objects included; missing ones add to `objects` but not
        // to `bytes`.
        check.bytes += info->size;
        const bool size_holds = info->size == stored_copy_size(record, fetched.header.encrypted);
        std::string digest;
        // Contents are read only when the size already matches, which spares hashing an object
        // known to be wrong. For encrypted objects the output is thrown away: only the digest of
        // the decrypted bytes is kept, as the record's hash is of the original file.
        if (size_holds && fetched.header.encrypted && password) {
            Result<DecryptedInfo> opened =
                decrypt_stream(object, *password, [](const uint8_t*, size_t) { return Status{}; });
            digest = opened ? opened->sha256_hex : std::string();
        } else if (size_holds && !fetched.header.encrypted) {
            Result<File> file = File::open_read(object, LinkPolicy::refuse);
            if (file) {
                Result<FileDigest> hashed = hash_open_file(*file, buffer);
                digest = hashed ? hashed->sha256_hex : std::string();
            }
        }
        // An object that cannot be opened, decrypted or hashed leaves `digest` empty, which
        // differs from the recorded hash and so counts as damaged. With contents_read false the
        // empty digest is ignored: an encrypted object of the right size holds.
        const bool holds = size_holds && (!check.contents_read || digest == record.sha256_hash);
        if (!holds) {
            check.problems.push_back("Damaged on the remote: '" + record.relative_path + "'");
        }
    }
    return check;
}

}  // namespace kivo
