// The git state of a repository's sessions on the remote. Its files (each
// session's state text, the patches and bundles it names) are objects of the
// repository's data folder like the stored copies, named the same way (plain:
// the SHA-256 of their bytes; encrypted: an HMAC under the naming key of the
// file's own salt and nonce), and an index sent just before the catalog says
// which object holds what:
//
//   {name}/git-state.txt    plain: "session<TAB>{id}<TAB>{object}" and
//                           "object<TAB>{stored id}<TAB>{object}" lines
//   {name}/git-state.kivo   encrypted: the same in the encrypted file format
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/git_state_store.h"
#include "crypto/primitives.h"
#include "platform/result.h"

namespace kivo {

inline constexpr std::string_view k_remote_plain_git_index = "git-state.txt";
inline constexpr std::string_view k_remote_encrypted_git_index = "git-state.kivo";

std::string remote_git_index_name(bool encrypted);

// One local file the remote needs, by the object name it goes under.
struct GitStateObject {
    std::filesystem::path local;
    uint64_t size = 0;
};

struct GitStateOnRemote {
    std::string index;                              // the index's text
    std::map<std::string, GitStateObject> objects;  // by object name (64 hex digits)
};

// What the remote needs of the git state of `sessions`: every state file and
// every object it names that is in the store. Error: a file that cannot be read.
Result<GitStateOnRemote> git_state_for_remote(const GitStateStore& store,
                                              const std::vector<int64_t>& sessions,
                                              const std::optional<AesKey>& naming_key);

// The index read back: each session's state object, each stored id's object.
struct GitStateIndex {
    std::map<int64_t, std::string> sessions;
    std::map<std::string, std::string> objects;
};

// Error: "The off-site git state index cannot be read: {problem}".
Result<GitStateIndex> parse_git_state_index(std::string_view text);

}  // namespace kivo
