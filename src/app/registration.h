// Adding a folder to the archived repositories and removing one with all that
// was archived for it, as `kivo register` / `kivo unregister` and the menu's
// Register and Unregister share them. Each returns what it did as data; the
// front ends word it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "archive/archive_folder.h"
#include "platform/result.h"

namespace kivo {

struct RegistrationRequest {
    std::string name;
    std::string source_path;  // as typed: canonicalised here
    bool encrypt = false;
    bool one_way_sync = true;
    std::optional<std::string> password;  // kept in the store for an encrypted repository
    bool keep_regenerable = false;
    bool keep_git_state = true;
    // False: the password gives the check value only (the person declined
    // to keep it in the store).
    bool store_password = true;
};

// What became of an encrypted repository's password.
enum class PasswordKeeping {
    NotEncrypted,  // nothing to keep (a given password is ignored)
    Stored,        // in the password store
    NotGiven,      // no password was given: each run asks or takes one
    Unreachable,   // the store cannot be reached: not kept, see `store_error`
};

struct Registration {
    std::string name;
    std::string path;  // the canonical path the catalog and the configuration keep
    PasswordKeeping password = PasswordKeeping::NotEncrypted;
    std::string store_error;  // why the store could not be reached
};

// Checks the name (a taken name, exactly or in another letter case, is refused
// naming the registered one) and refuses a path that is no folder or lies at or
// inside the archive folder; stores the canonical path in the catalog and the
// configuration (saved), and for an encrypted repository the password when one
// is given. All or nothing: a failure takes back what the registration had
// written (catalog row, password entry, entry in memory). A store that cannot
// be reached is no failure: the repository is registered without the password.
Result<Registration> register_folder(OpenArchive archive, const RegistrationRequest& request);

// Where a removal stopped.
enum class RemovalStop {
    None,      // removed: every step below is done
    Lookup,    // no such repository, or the catalog could not be read; nothing changed
    Question,  // the front end could not ask (a terminal failure, Ctrl-C); nothing changed
    Declined,  // the person said no; nothing changed
    Removal,   // a step failed: the steps before it stay done
};

struct RemovalReport {
    RemovalStop stop = RemovalStop::None;
    Status failure;  // the error of the stop (for Lookup, Question and Removal)
    // The steps done, in their order.
    std::optional<std::filesystem::path> deleted_folder;  // the repository's copies
    bool records_deleted = false;                         // its catalog rows
    bool entry_removed = false;                           // its configuration entries, saved
};

// Asks the front end whether `repository` may go (with what it would delete),
// then deletes its folder inside the archive folder (only that folder, and only
// when its name cannot fold onto another repository's), its catalog rows, its
// stored password and its configuration entries (saved), and compacts the
// catalog file. A failed folder deletion keeps the rest. It writes in the
// archive folder, so it takes the archive folder under its lock; the folder is
// the configured target_dir, the one start-up and the menu locked.
RemovalReport remove_registration(OpenArchive archive, const WritableArchive& locked,
                                  const Repository& repository, Frontend& frontend);

}  // namespace kivo
