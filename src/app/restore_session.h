// Restoring one session of a repository, as `kivo restore` and the menu's
// Browse & Restore share it: the destination checked, the password found, the
// files restored with a progress display, the outcome as data.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "app/password_lookup.h"
#include "archive/git_state_restore.h"
#include "archive/path_selection.h"
#include "archive/restore.h"

namespace kivo {

// Where a restore stopped before or while writing.
enum class RestoreStop {
    None,             // the restore ran: see `outcome`
    Session,          // no session of the repository has that id; nothing written
    Destination,      // at, inside or around the archive folder; nothing written
    PasswordLookup,   // a password file or the front end failed
    MissingPassword,  // encrypted, and no source had a password
    GitState,         // --git: no git state kept, or the destination refused; nothing written
    Restore,          // the engine could attempt nothing
};

// Whether a restore brings the session's git state back before its files.
enum class GitStateRestore { no, yes };

struct RestoreReport {
    RestoreStop stop = RestoreStop::None;
    std::string error;  // the stop's error text (none for MissingPassword)
    // Its kind: `interrupted` for Ctrl-C at the front end's prompt, `cancelled`
    // when the person went back from the password prompt.
    ErrorKind kind = ErrorKind::other;
    RestoreOutcome outcome;
    // With GitStateRestore::yes: what became of each working tree.
    std::vector<GitTreeRestore> git;
    // The session's .kivo.ignore was put back: the destination had none.
    bool ignore_file_put_back = false;
    std::chrono::steady_clock::duration elapsed{};
};

// Restores session `session_id` of `repository` into `destination` (an
// absolute path, `~` already expanded). With a `selection`, only the files it
// keeps; when it keeps none of the session's, the restore stops (Restore)
// before a password is sought or anything is written. A restore that fails
// removes the destination folders it made when it left them empty. Set-ID
// bits are restored only when `setid` says so (restore_archive). With
// GitStateRestore::yes the working trees come back first (git_state_restore.h):
// a session that kept no git state, or a destination that is neither empty nor
// a clean clone of the recorded remote, stops it (GitState) before anything is
// written. After a whole restore (no selection) that held, the .kivo.ignore
// the session kept is put back where the destination has none (one that cannot be read is warned
// about through the front end).
RestoreReport restore_session(OpenArchive archive, const Repository& repository, int64_t session_id,
                              const std::string& destination, const PasswordOptions& passwords,
                              Frontend& frontend, const IncludeExclude& selection = {},
                              SetIdBits setid = SetIdBits::cleared,
                              GitStateRestore git = GitStateRestore::no);

}  // namespace kivo
