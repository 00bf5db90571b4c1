/*
 * Keeps the git state of sessions in one folder: an objects folder of files named by the SHA-256
 * of their plain content, and a sessions folder of small files that name them. store_files turns
 * the scratch file names in the trees into object ids, so it has to run before write_session
 * records those trees; write_ignore_file stores .kivo.ignore in the same scheme. Reading goes from
 * session file to id to object. sweep removes sessions no longer kept, then the objects that no
 * remaining list names. With encryption on, objects and states are sealed, while id lists and
 * summaries stay readable without the password.
 */
#include "archive/git_state_store.h"

#include <algorithm>
#include <cstdlib>

#include "archive/file_copy.h"
#include "archive/git_state_text.h"
#include "archive/password_check.h"
#include "crypto/encrypted_file.h"
#include "crypto/primitives.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// The full records of a session, encrypted when the store is. has_session takes this file as the
// sign that a session has git state.
constexpr std::string_view k_state_suffix = ".state";
// A plain list of object ids, one per line, which lets sweep and object_ids work without the
// password.
constexpr std::string_view k_ids_suffix = ".ids";
constexpr std::string_view k_summary_suffix = ".summary";
// Names the object that holds the session's .kivo.ignore.
constexpr std::string_view k_ignore_suffix = ".ignore";
// Far beyond any hand-written list of patterns, as discovery reads it.
constexpr uint64_t k_ignore_file_limit = 16 * 1024 * 1024;

// What status may show of a tree without the password.
std::vector<GitTreeState> summaries_of(const std::vector<GitTreeState>& trees) {
    // Fields are copied one by one, so a field added to GitTreeState stays out of the plain
    // summary until it is listed here. Remotes, refs and the ids of patches and bundle are left
    // out.
    std::vector<GitTreeState> summaries;
    for (const GitTreeState& tree : trees) {
        GitTreeState summary;
        summary.relative_text = tree.relative_text;
        summary.head_commit = tree.head_commit;
        summary.branch = tree.branch;
        summary.unpushed_commits = tree.unpushed_commits;
        summary.branches_not_pushed = tree.branches_not_pushed;
        summary.changed_files = tree.changed_files;
        // Only the number of stashes is shown: three stashes become three placeholder entries,
        // without their messages or commits.
        summary.stashes.resize(tree.stashes.size(), GitStash{"-", "-"});
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

// An id is 64 lowercase hex digits, the text form of a SHA-256 digest. It has no slash or dot, so
// joined to objects() it stays inside that folder. store_one also uses this form to tell an id
// from a scratch file name.
bool is_stored_id(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Our folders are never reached through a link: a link where one belongs
// (.kivo-git, the repository's folder in it, objects, sessions) is refused
// rather than followed out of the archive folder.
Status make_own_folder(const fs::path& folder) {
    // For /a/.kivo-git/repo/objects the chain is /a/.kivo-git, /a/.kivo-git/repo and the folder
    // itself, so callers must pass a folder directly below m_folder. The check comes before
    // make_folders, which could otherwise create folders behind a link.
    const fs::path chain[] = {folder.parent_path().parent_path(), folder.parent_path(), folder};
    for (const fs::path& at : chain) {
        if (is_link(at)) {
            return error("'" + path_to_text(at) + "' is a link, not a folder of Kivo's");
        }
    }
    KIVO_TRY_ASSIGN(const bool made, make_folders(folder));
    // Access for the owner alone is set when make_folders reports a new folder; otherwise the mode
    // is left as it is.
    if (made) {
        (void)set_permissions(folder, 0700);
    }
    return {};
}

// The repository archive folder `{archive}/{name}` of the git state folder
// `{archive}/.kivo-git/{name}`: where its confirmed password is known.
fs::path repository_folder_of(const fs::path& git_folder) {
    return git_folder.parent_path().parent_path() / git_folder.filename();
}

// The other password of an unfinished change, to try once `password` failed.
std::optional<std::string> other_after(const fs::path& git_folder, const Status& failed,
                                       const std::string& password) {
    // Only a wrong password is worth a second try. After success or another kind of error there is
    // nothing to return, and the first result stands.
    if (failed || failed.kind() != ErrorKind::wrong_password) {
        return std::nullopt;
    }
    return other_password(repository_folder_of(git_folder), password);
}

// Reads a whole file into memory, decrypting it when `encrypt` is set; the plain read is limited
// to 1 GiB (2^30 bytes). The text is returned only after decryption has succeeded, so the partial
// output of a failed try does not reach the caller.
Result<std::string> read_maybe_encrypted(const fs::path& git_folder, const fs::path& file,
                                         bool encrypt, const std::optional<std::string>& password) {
    if (!encrypt) {
        return read_regular_file(file, uint64_t{1} << 30);
    }
    if (!password) {
        return error("the repository is encrypted and no password was given");
    }
    std::string text;
    // A failed try may already have delivered some bytes, so the text is cleared at the start of
    // each one; otherwise the second password's output would be appended to them.
    auto read_with = [&](const std::string& with) -> Status {
        text.clear();
        Result<DecryptedInfo> opened =
            decrypt_stream(file, with, [&](const uint8_t* data, size_t size) -> Status {
                text.append(reinterpret_cast<const char*>(data), size);
                return {};
            });
        return opened ? Status{} : error(opened.kind(), opened.error());
    };
    Status opened = read_with(*password);
    if (std::optional<std::string> other = other_after(git_folder, opened, *password)) {
        opened = read_with(*other);
    }
    KIVO_TRY(opened);
    return text;
}

// Turns '42.state' with the suffix '.state' into 42, and gives -1 for a name of another form. The
// size check rejects a bare suffix, which has no digits. With at most 18 digits the value stays
// below 10^18, so strtoll cannot overflow.
int64_t session_of(std::string_view name, std::string_view suffix) {
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
        return -1;
    }
    std::string digits(name.substr(0, name.size() - suffix.size()));
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) {
        return -1;
    }
    return std::strtoll(digits.c_str(), nullptr, 10);
}

}  // namespace

// Only remembers where the store is. The writing methods make the folders, so reading a store that
// does not exist creates nothing.
GitStateStore::GitStateStore(fs::path folder, bool encrypt)
    : m_folder(std::move(folder)), m_encrypt(encrypt) {}

fs::path GitStateStore::objects() const {
    return m_folder / "objects";
}

fs::path GitStateStore::sessions() const {
    return m_folder / "sessions";
}

// Stores one scratch file as an object and replaces `name`, inside the caller's tree, with its id.
// A scratch file must not be named with 64 hex digits, or it would be taken as already stored.
Status GitStateStore::store_one(std::string& name, const fs::path& scratch,
                                const std::optional<std::string>& password) const {
    if (name.empty() || is_stored_id(name)) {
        return {};  // nothing, or reused from the previous session
    }
    fs::path file = scratch / path_from_text(name);
    KIVO_TRY_ASSIGN(File source, File::open_read(file, LinkPolicy::refuse));
    std::vector<char> buffer;
    // The hash covers the plain content even when the object is then encrypted, so equal content
    // gets the same id in both modes and is stored once.
    KIVO_TRY_ASSIGN(FileDigest digest, hash_open_file(source, buffer));
    fs::path stored = objects() / digest.sha256_hex;
    // An object already under this name is taken to hold the same content, so nothing is written
    // and no password is needed.
    if (is_absent(stored)) {
        if (m_encrypt) {
            if (!password) {
                return error("the repository is encrypted and no password was given");
            }
            KIVO_TRY(encrypt_file(file, stored, *password));
        } else {
            KIVO_TRY(replace_file(file, stored));
        }
    }
    (void)remove_entry(file);
    // Changed only once the object is in place, so after an error the tree still names its scratch
    // file.
    name = digest.sha256_hex;
    return {};
}

// Changes `trees` in place: on success each of the three fields is an id or empty, as
// write_session needs. On an error some may already be ids, and another call passes over those.
Status GitStateStore::store_files(std::vector<GitTreeState>& trees, const fs::path& scratch,
                                  const std::optional<std::string>& password) const {
    if (Status made = make_own_folder(objects()); !made) {
        return error("Failed to store the git state: " + made.error());
    }
    for (GitTreeState& tree : trees) {
        for (std::string* name : {&tree.staged_patch, &tree.unstaged_patch, &tree.bundle}) {
            if (Status stored = store_one(*name, scratch, password); !stored) {
                return error("Failed to store the git state: " + stored.error());
            }
        }
    }
    return {};
}

// Expects trees that went through store_files. The state is written last, and has_session and
// read_session look at that file alone, so a new session cut short before it does not appear to
// have git state.
Status GitStateStore::write_session(int64_t session_id, const std::vector<GitTreeState>& trees,
                                    const fs::path& scratch,
                                    const std::optional<std::string>& password) const {
    auto failed = [](const std::string& cause) {
        return error("Failed to store the git state: " + cause);
    };
    if (Status made = make_own_folder(sessions()); !made) {
        return failed(made.error());
    }
    std::string ids;
    for (const std::string& id : stored_ids_of(trees)) {
        ids += id + "\n";
    }
    const std::string base = std::to_string(session_id);
    // The list of objects first: a sweep never removes what a state names.
    if (Status written = write_file_atomic(sessions() / (base + std::string(k_ids_suffix)), ids);
        !written) {
        return failed(written.error());
    }
    if (Status written = write_file_atomic(sessions() / (base + std::string(k_summary_suffix)),
                                           git_state_to_text(summaries_of(trees)));
        !written) {
        return failed(written.error());
    }
    const fs::path state = sessions() / (base + std::string(k_state_suffix));
    const std::string text = git_state_to_text(trees);
    if (!m_encrypt) {
        if (Status written = write_file_atomic(state, text); !written) {
            return failed(written.error());
        }
        return {};
    }
    if (!password) {
        return failed("the repository is encrypted and no password was given");
    }
    // encrypt_file reads from a file, so the text goes to the scratch folder first and is removed
    // right after sealing, whether or not that worked.
    const fs::path plain = scratch / path_from_text(unique_temp_name());
    if (Status written = write_file(plain, text); !written) {
        return failed(written.error());
    }
    Result<EncryptedFileInfo> sealed = encrypt_file(plain, state, *password);
    (void)remove_entry(plain);
    if (!sealed) {
        return failed(sealed.error());
    }
    return {};
}

bool GitStateStore::has_session(int64_t session_id) const {
    return !is_absent(sessions() / (std::to_string(session_id) + std::string(k_state_suffix)));
}

// Every failure gives an empty list instead of an error: a link, a file over 1 MiB (2^20 bytes),
// or text that does not parse. An empty list therefore does not tell whether the session has
// state.
std::vector<GitTreeState> GitStateStore::read_summary(int64_t session_id) const {
    const fs::path summary =
        sessions() / (std::to_string(session_id) + std::string(k_summary_suffix));
    if (is_link(summary)) {
        return {};
    }
    Result<std::string> text = read_regular_file(summary, uint64_t{1} << 20);
    if (!text) {
        return {};
    }
    Result<std::vector<GitTreeState>> trees = git_state_from_text(*text);
    return trees ? std::move(trees).value() : std::vector<GitTreeState>();
}

// There are three outcomes: an empty optional when the session has no state file, an error when
// there is one that cannot be used, and otherwise its trees.
Result<std::optional<std::vector<GitTreeState>>> GitStateStore::read_session(
    int64_t session_id, const std::optional<std::string>& password) const {
    const fs::path state = sessions() / (std::to_string(session_id) + std::string(k_state_suffix));
    if (is_absent(state)) {
        return std::optional<std::vector<GitTreeState>>();
    }
    auto failed = [&](const std::string& cause) {
        return error("Failed to read the git state of session " + std::to_string(session_id) +
                     ": " + cause);
    };
    if (is_link(state)) {
        return failed("it is a link");
    }
    Result<std::string> text = read_maybe_encrypted(m_folder, state, m_encrypt, password);
    if (!text) {
        return failed(text.error());
    }
    Result<std::vector<GitTreeState>> trees = git_state_from_text(*text);
    if (!trees) {
        return failed(trees.error());
    }
    // These ids later become file names under objects(), so a single malformed one fails the whole
    // read before a caller can act on part of the state.
    for (const std::string& id : stored_ids_of(*trees)) {
        if (!is_stored_id(id)) {
            return failed("it names '" + to_valid_utf8(id) + "', which is not a stored file");
        }
    }
    return std::optional<std::vector<GitTreeState>>(std::move(trees).value());
}

// Writes the plain bytes of an object to `destination`. The id is checked before it is joined to a
// path, because it may come straight from a caller.
Status GitStateStore::fetch(const std::string& id, const fs::path& destination,
                            const std::optional<std::string>& password) const {
    auto failed = [&](const std::string& cause) {
        return error("Failed to read the stored git state '" + id + "': " + cause);
    };
    if (!is_stored_id(id)) {
        return failed("not a stored file's name");
    }
    const fs::path stored = objects() / id;
    // A link in place of an object is not followed; it is reported just like an absent one.
    if (is_link(stored) || is_absent(stored)) {
        return failed("it is missing");
    }
    if (m_encrypt) {
        if (!password) {
            return failed("the repository is encrypted and no password was given");
        }
        Status opened = decrypt_file(stored, destination, *password);
        // The second try is made per object, since during an unfinished password change one object
        // may open with the given password and the next with the other.
        if (std::optional<std::string> other = other_after(m_folder, opened, *password)) {
            opened = decrypt_file(stored, destination, *other);
        }
        if (!opened) {
            return failed(opened.error());
        }
    } else if (Result<FileDigest> copied = copy_file_hashing(stored, destination); !copied) {
        return failed(copied.error());
    } else if (copied->sha256_hex != id) {
        (void)remove_entry(destination);
        // The bytes are hashed while they are copied, and a copy that does not match its id is
        // removed before the error returns, so damaged content does not stay at the destination.
        return failed("its bytes do not hash to its name");
    }
    return {};
}

// Stores content held in memory as an object, then writes a session file with its id. Sessions
// with the same content share one object, and only the first of them has to write it.
Status GitStateStore::write_ignore_file(int64_t session_id, std::string_view content,
                                        const std::optional<std::string>& password) const {
    auto failed = [](const std::string& cause) {
        return error("Failed to keep .kivo.ignore: " + cause);
    };
    // Both folders are made up front, so this works whether or not store_files and write_session
    // have run before.
    for (const fs::path& folder : {objects(), sessions()}) {
        if (Status made = make_own_folder(folder); !made) {
            return failed(made.error());
        }
    }
    const std::string id = to_hex(sha256(content));
    const fs::path stored = objects() / id;
    if (is_absent(stored)) {
        if (!m_encrypt) {
            if (Status written = write_file_atomic(stored, content); !written) {
                return failed(written.error());
            }
        } else {
            if (!password) {
                return failed("the repository is encrypted and no password was given");
            }
            // No scratch folder is passed in, so the plain copy waits in m_folder under a
            // temporary name, outside the two folders that sweep looks through.
            const fs::path plain = m_folder / path_from_text(unique_temp_name());
            Status written = write_file(plain, content);
            if (written) {
                Result<EncryptedFileInfo> sealed = encrypt_file(plain, stored, *password);
                // A failed write and a failed encryption both end up in `written`, so the plain
                // copy is removed before either one returns.
                written = sealed ? Status() : Status(std::move(sealed).take_error());
            }
            (void)remove_entry(plain);
            if (!written) {
                return failed(written.error());
            }
        }
    }
    // The object first: a sweep never removes what a session names.
    if (Status written = write_file_atomic(
            sessions() / (std::to_string(session_id) + std::string(k_ignore_suffix)), id + "\n");
        !written) {
        return failed(written.error());
    }
    return {};
}

// An empty optional means that the session named no ignore file, which is different from a kept
// file with empty content.
Result<std::optional<std::string>> GitStateStore::read_ignore_file(
    int64_t session_id, const std::optional<std::string>& password) const {
    const fs::path named = sessions() / (std::to_string(session_id) + std::string(k_ignore_suffix));
    if (is_absent(named)) {
        return std::optional<std::string>();
    }
    auto failed = [&](const std::string& cause) {
        return error("Failed to read the .kivo.ignore of session " + std::to_string(session_id) +
                     ": " + cause);
    };
    if (is_link(named)) {
        return failed("it is a link");
    }
    // The expected content is 65 bytes, an id of 64 digits and a newline, so 1024 is ample and
    // keeps a large wrong file from being read.
    Result<std::string> id = read_regular_file(named, 1024);
    if (!id) {
        return failed(id.error());
    }
    const std::string text(trim(*id));
    if (!is_stored_id(text)) {
        return failed("it names '" + to_valid_utf8(text) + "', which is not a stored file");
    }
    const fs::path stored = objects() / text;
    if (is_link(stored) || is_absent(stored)) {
        return failed("its stored copy is missing");
    }
    // The encrypted read brings the second try with the other password; the plain one has the
    // tighter limit for ignore files.
    Result<std::string> content = m_encrypt ? read_maybe_encrypted(m_folder, stored, true, password)
                                            : read_regular_file(stored, k_ignore_file_limit);
    if (!content) {
        return failed(content.error());
    }
    // Compared after decryption, because the id is the hash of the plain content in both modes.
    if (to_hex(sha256(*content)) != text) {
        return failed("its bytes do not hash to its name");
    }
    return std::optional<std::string>(std::move(content).value());
}

// Works in two passes: the first deletes the files of sessions not in `kept` and gathers the ids
// the others name, the second deletes the objects not gathered. An object shared by sessions stays
// while one kept list names it. Objects from store_files are unnamed until write_session writes
// its list, so a sweep must not run between the two.
void GitStateStore::sweep(const std::set<int64_t>& kept) const {
    Result<std::vector<FolderEntry>> states = list_folder(sessions());
    if (!states) {
        return;
    }
    std::set<std::string> named;
    bool complete = true;
    for (const FolderEntry& entry : *states) {
        const std::string name = path_to_raw_text(entry.name);
        // Both list the objects they name, one per line.
        int64_t ids = std::max(session_of(name, k_ids_suffix), session_of(name, k_ignore_suffix));
        // A suffix that does not match gives -1, so the maximum picks the one that does:
        // '42.summary' leaves `ids` at -1 and makes `session` 42. A name of no known kind stays at
        // -1 and is left alone.
        int64_t session =
            std::max({session_of(name, k_state_suffix), ids, session_of(name, k_summary_suffix)});
        if (session < 0) {
            continue;
        }
        if (kept.count(session) == 0) {
            (void)remove_entry(sessions() / entry.name);
            continue;
        }
        if (ids >= 0) {
            Result<std::string> text =
                read_regular_file(sessions() / entry.name, uint64_t{1} << 24);
            if (!text) {
                complete = false;  // what it names is unknown: remove no object
                continue;
            }
            // A last line without a newline still counts: find gives npos, substr takes all that
            // is left, and `rest` becomes empty.
            for (std::string_view rest = *text; !rest.empty();) {
                size_t end = rest.find('\n');
                named.insert(std::string(rest.substr(0, end)));
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
        }
    }
    // The files of dropped sessions are already gone here; only the object pass is given up, and a
    // later sweep that can read every list makes up for it.
    if (!complete) {
        return;
    }
    Result<std::vector<FolderEntry>> objects_there = list_folder(objects());
    if (!objects_there) {
        return;
    }
    for (const FolderEntry& entry : *objects_there) {
        const std::string name = path_to_raw_text(entry.name);
        // Files whose names are not ids, such as temporary ones, are left in the folder.
        if (is_stored_id(name) && named.count(name) == 0) {
            (void)remove_entry(objects() / entry.name);
        }
    }
}

// Gives the path of the state as it is stored, without opening or decrypting it. A link counts as
// no state.
std::optional<fs::path> GitStateStore::state_file(int64_t session_id) const {
    const fs::path state = sessions() / (std::to_string(session_id) + std::string(k_state_suffix));
    if (is_absent(state) || is_link(state)) {
        return std::nullopt;
    }
    return state;
}

// Reads the plain list, so no password is needed. Lines that are not ids are dropped, and an
// unreadable list gives the same empty result as a session without objects. The object that holds
// .kivo.ignore is named in a file of its own and is not included.
std::vector<std::string> GitStateStore::object_ids(int64_t session_id) const {
    std::vector<std::string> ids;
    Result<std::string> text = read_regular_file(
        sessions() / (std::to_string(session_id) + std::string(k_ids_suffix)), uint64_t{1} << 24);
    if (!text) {
        return ids;
    }
    for (std::string_view rest = *text; !rest.empty();) {
        size_t end = rest.find('\n');
        std::string_view id = rest.substr(0, end);
        if (is_stored_id(id)) {
            ids.emplace_back(id);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return ids;
}

// Only joins the path and does not look whether the object exists. Ids from object_ids already
// have the checked form.
fs::path GitStateStore::object_file(const std::string& id) const {
    return objects() / path_from_text(id);
}

// Makes the sessions folder, refusing links, and returns where the state belongs; writing the file
// is left to the caller.
Result<fs::path> GitStateStore::place_for_state(int64_t session_id) const {
    KIVO_TRY(make_own_folder(sessions()));
    return sessions() / (std::to_string(session_id) + std::string(k_state_suffix));
}

// The id is checked before a folder is made, so a bad one leaves no trace on disk.
Result<fs::path> GitStateStore::place_for_object(const std::string& id) const {
    if (!is_stored_id(id)) {
        return error("'" + id + "' is not a stored file's name");
    }
    KIVO_TRY(make_own_folder(objects()));
    return objects() / path_from_text(id);
}

// Succeeds when the folder is already gone, so it can be called again after a failure partway.
Status GitStateStore::remove_all() const {
    if (!is_absent(m_folder)) {
        KIVO_TRY(delete_tree(m_folder));
    }
    (void)remove_entry(m_folder.parent_path());  // .kivo-git, only when empty
    return {};
}

}  // namespace kivo
