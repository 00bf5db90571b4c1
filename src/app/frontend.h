// What an intent needs from the person at the other end: the command line and
// the menu each supply one. The app layer never prints and never prompts; it
// talks to the person only through this interface and returns data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/progress.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// What a password is looked up for: the front end words its question by it.
// FirstBackup: a backup that gives the repository its first password (it has
// no check value and no copies yet), typed twice; NewPassword: the new
// password of a change, typed twice; Change: the present one, to change it.
enum class PasswordUse { Backup, FirstBackup, Restore, Verify, Change, NewPassword };

// A progress display that lasts as long as the object: drawn while the work
// goes on, cleared when it is destroyed.
class ProgressDisplay {
  public:
    virtual ~ProgressDisplay() = default;
    // Empty when nothing is drawn, so the engine skips the work progress costs.
    virtual ProgressSink sink() = 0;
};

// What removing a repository would delete, for the question before it.
struct RemovalScope {
    size_t sessions = 0;
    // The bytes of the copies in the repository's folder of the archive; none
    // when the folder could not be read.
    std::optional<uint64_t> bytes;
};

class Frontend {
  public:
    virtual ~Frontend() = default;

    // The last source of a password, once the options, KIVO_PASSWORD and the
    // store had none: the person's own answer, or none when they cannot or
    // will not give one. An error is a failure of the terminal.
    virtual Result<std::optional<std::string>> ask_password(const Repository& repository,
                                                            PasswordUse use) = 0;

    // Whether a password the person typed is to be kept in the password store.
    virtual Result<bool> keep_typed_password(const Repository& repository, PasswordUse use) = 0;

    // A progress display for one repository's work.
    virtual std::unique_ptr<ProgressDisplay> show_progress(const Repository& repository) = 0;

    // A warning that does not stop the work, one line without its break.
    virtual void warn(const std::string& line) = 0;

    // Whether `repository` and everything `scope` counts may be deleted.
    virtual Result<bool> confirm_removal(const Repository& repository,
                                         const RemovalScope& scope) = 0;
};

}  // namespace kivo
