// Where the git state of a repository's sessions lives in the archive folder:
//
//   {archive}/.kivo-git/{name}/objects/{id}       a patch or a bundle; the id is
//                                                 the SHA-256 of its bytes, so a
//                                                 session whose patches did not
//                                                 change adds no bytes
//   {archive}/.kivo-git/{name}/sessions/{id}.state the session's GitTreeStates
//                                                 as text (git_state_text.h)
//   {archive}/.kivo-git/{name}/sessions/{id}.ids   the objects that text names,
//                                                 one per line, readable without
//                                                 the password (for forget)
//   {archive}/.kivo-git/{name}/sessions/{id}.summary
//                                                 HEAD, the branch and the counts
//                                                 alone, in the clear, for status
//                                                 (the catalog's paths are too)
//   {archive}/.kivo-git/{name}/sessions/{id}.ignore
//                                                 the object holding the
//                                                 repository's .kivo.ignore as
//                                                 the session read it (every
//                                                 repository, git or not), its
//                                                 id in the clear (for forget)
//
// An encrypted repository's objects and state texts are encrypted files (the
// format of every encrypted copy). A session with no state file has no git
// state: the state is written right after the session is committed, and a run
// stopped in between loses only that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/git_state.h"
#include "platform/result.h"

namespace kivo {

class GitStateStore {
  public:
    GitStateStore(std::filesystem::path folder, bool encrypt);

    const std::filesystem::path& folder() const { return m_folder; }

    // Moves (or encrypts) every file of `scratch` that the trees name into the
    // objects folder, unless one with the same bytes is there, and names it by
    // its id in the trees. Error: "Failed to store the git state: {cause}".
    Status store_files(std::vector<GitTreeState>& trees, const std::filesystem::path& scratch,
                       const std::optional<std::string>& password) const;

    // Records the trees (their files stored) as session `session_id`'s state.
    // Error: "Failed to store the git state: {cause}".
    Status write_session(int64_t session_id, const std::vector<GitTreeState>& trees,
                         const std::filesystem::path& scratch,
                         const std::optional<std::string>& password) const;

    // Session `session_id`'s state; none when it has none. Errors: "Failed to
    // read the git state of session {id}: {cause}" (a wrong password among them).
    Result<std::optional<std::vector<GitTreeState>>> read_session(
        int64_t session_id, const std::optional<std::string>& password) const;

    // Whether session `session_id` has a git state, without reading it.
    bool has_session(int64_t session_id) const;

    // What status shows of session `session_id`'s state, without the
    // password: each tree's HEAD, branch, counts and number of stashes (their
    // commits and messages empty). Empty when it has none or it cannot be read.
    std::vector<GitTreeState> read_summary(int64_t session_id) const;

    // Writes stored object `id` (decrypted) to `destination`. Error: "Failed to
    // read the stored git state '{id}': {cause}".
    Status fetch(const std::string& id, const std::filesystem::path& destination,
                 const std::optional<std::string>& password) const;

    // Keeps `content`, the repository's .kivo.ignore, as session
    // `session_id`'s, in an object reused while the text is unchanged. Error:
    // "Failed to keep .kivo.ignore: {cause}".
    Status write_ignore_file(int64_t session_id, std::string_view content,
                             const std::optional<std::string>& password) const;

    // The .kivo.ignore session `session_id` kept; none when it kept none.
    // Error: "Failed to read the .kivo.ignore of session {id}: {cause}".
    Result<std::optional<std::string>> read_ignore_file(
        int64_t session_id, const std::optional<std::string>& password) const;

    // Removes the state of every session not in `kept`, then every object that
    // no state left names. Best effort: what cannot be removed stays for the
    // next sweep.
    void sweep(const std::set<int64_t>& kept) const;

    // Removes the repository's whole git state folder.
    Status remove_all() const;

    // The files that hold session `session_id`'s state, for a copy of them
    // elsewhere (the off-site copy): its state file and the objects it names,
    // as its list of objects has them. None when it has no state.
    std::optional<std::filesystem::path> state_file(int64_t session_id) const;
    std::vector<std::string> object_ids(int64_t session_id) const;
    std::filesystem::path object_file(const std::string& id) const;

    // Where a copy brought from elsewhere puts session `session_id`'s state
    // file; the folders are made.
    Result<std::filesystem::path> place_for_state(int64_t session_id) const;
    Result<std::filesystem::path> place_for_object(const std::string& id) const;

  private:
    std::filesystem::path objects() const;
    std::filesystem::path sessions() const;
    Status store_one(std::string& name, const std::filesystem::path& scratch,
                     const std::optional<std::string>& password) const;

    std::filesystem::path m_folder;
    bool m_encrypt;
};

}  // namespace kivo
