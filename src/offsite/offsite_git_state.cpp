/*
 * Turns the git state of a repository's sessions into objects with content- or key-derived names
 * plus a text index, and parses such an index back. For sending, each session's state file and the
 * stored objects it names are read to work out their object names, and the index text and the list
 * of local files grow together. The parser accepts the same tab-separated lines and gives two
 * lookup maps, by session id and by stored id.
 */
#include "offsite/offsite_git_state.h"

#include <array>
#include <cstdlib>

#include "archive/file_copy.h"
#include "crypto/encrypted_file.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// SHA-256 and HMAC-SHA-256 both give 32 bytes, hence 64 lowercase hex digits; uppercase is
// refused. Since names from the index end up in file paths, this also keeps separators and dots
// out of them.
bool is_object_name(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A file's object name and size: its bytes' SHA-256 (plain), or the HMAC of
// its own salt and nonce (encrypted), which only the password's holder can
// tie to anything.
Result<std::pair<std::string, uint64_t>> object_of(const fs::path& file,
                                                   const std::optional<AesKey>& naming_key) {
    KIVO_TRY_ASSIGN(File opened, File::open_read(file, LinkPolicy::refuse));
    KIVO_TRY_ASSIGN(FileInfo info, opened.info());
    const uint64_t size = static_cast<uint64_t>(info.size);
    if (!naming_key) {
        std::vector<char> buffer;
        KIVO_TRY_ASSIGN(FileDigest digest, hash_open_file(opened, buffer));
        return std::make_pair(digest.sha256_hex, size);
    }
    // The first 32 bytes of an encrypted file: 4 not used here, the salt at offsets 4 to 19, the
    // nonce at 20 to 31. No password is needed to read them.
    std::array<uint8_t, 4 + 16 + 12> header{};
    KIVO_TRY_ASSIGN(const size_t read, opened.read_fully(header.data(), header.size()));
    if (read != header.size()) {
        return error("'" + path_to_text(file) + "' is too short to be an encrypted file");
    }
    const std::string salt = to_hex(&header[4], 16);
    const std::string nonce = to_hex(&header[20], 12);
    // The name follows the salt and nonce stored in the file, so an unchanged file keeps its name
    // from one copy to the next, while one encrypted again with a new nonce gets another.
    return std::make_pair(to_hex(hmac_sha256(*naming_key, "git:" + salt + ":" + nonce)), size);
}

}  // namespace

std::string remote_git_index_name(bool encrypted) {
    return std::string(encrypted ? k_remote_encrypted_git_index : k_remote_plain_git_index);
}

Result<GitStateOnRemote> git_state_for_remote(const GitStateStore& store,
                                              const std::vector<int64_t>& sessions,
                                              const std::optional<AesKey>& naming_key) {
    GitStateOnRemote remote;
    std::map<std::string, std::string> named;  // stored id -> object
    for (int64_t session : sessions) {
        std::optional<fs::path> state = store.state_file(session);
        if (!state) {
            // A session without a state file gets no index line, which the reader takes as having
            // no git state.
            continue;
        }
        KIVO_TRY_ASSIGN(auto object, object_of(*state, naming_key));
        remote.index += "session\t" + std::to_string(session) + "\t" + object.first + "\n";
        remote.objects.emplace(object.first, GitStateObject{*state, object.second});
        for (const std::string& id : store.object_ids(session)) {
            // Sessions can share stored ids: each id is hashed and listed once, however many
            // sessions name it.
            if (named.contains(id)) {
                continue;
            }
            const fs::path file = store.object_file(id);
            KIVO_TRY_ASSIGN(auto stored, object_of(file, naming_key));
            named.emplace(id, stored.first);
            remote.index += "object\t" + id + "\t" + stored.first + "\n";
            // Two files with equal bytes get the same plain object name; emplace keeps the first,
            // and either serves for both.
            remote.objects.emplace(stored.first, GitStateObject{file, stored.second});
        }
    }
    return remote;
}

Result<GitStateIndex> parse_git_state_index(std::string_view text) {
    GitStateIndex index;
    auto bad = [](const std::string& what) {
        return error("The off-site git state index cannot be read: " + what);
    };
    for (std::string_view rest = text; !rest.empty();) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline is still read: the whole rest becomes the line and the
        // loop ends.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        size_t first = line.find('\t');
        // Without a first tab `second` is npos too, so the one test below covers both. Any further
        // tab stays in `object` and fails the name check.
        size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos) {
            return bad("a line without its three fields");
        }
        std::string_view kind = line.substr(0, first);
        std::string key(line.substr(first + 1, second - first - 1));
        std::string object(line.substr(second + 1));
        if (!is_object_name(object)) {
            return bad("'" + object + "' is not an object's name");
        }
        if (kind == "session") {
            char* parsed = nullptr;
            long long id = std::strtoll(key.c_str(), &parsed, 10);
            // The number must use up the whole field: "12x" stops at the x and is refused. Empty
            // text needs its own test, as there the parse also ends at the end.
            if (key.empty() || parsed != key.c_str() + key.size()) {
                return bad("'" + key + "' is not a session id");
            }
            index.sessions[id] = object;
        } else if (kind == "object") {
            // A line of another kind is passed over, provided its third field is an object name. A
            // key that appears twice keeps its last object.
            if (!is_object_name(key)) {
                return bad("'" + key + "' is not a stored id");
            }
            index.objects[key] = object;
        }
    }
    return index;
}

}  // namespace kivo
