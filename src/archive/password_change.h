// Changing an encrypted repository's password: every copy it holds sealed
// again with the new one (newest copies, set-aside versions, the git state's
// objects and state texts), the check value last. The journal written first
// (password_check.h) keeps every copy openable with one of the two
// passwords wherever the change stops, and the next change finishes it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/progress.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

struct PasswordChangeHooks {
    ProgressSink progress;
    // Called with the number of copies sealed again so far: once the journal
    // is written (0) and after each copy; then once before the check value is
    // written. Tests stop the process there.
    std::function<void(size_t)> after_copy;
    std::function<void()> before_check;
};

struct PasswordChangeOutcome {
    size_t copies = 0;              // copies sealed with the new password now
    size_t already_new = 0;         // copies an earlier, stopped change had sealed
    bool finished_earlier = false;  // an unfinished change to another password was finished first
    std::vector<std::string>
        unopened;  // copies neither password opens (damaged), left as they were
};

// Changes the password of encrypted `repository` from `old_password` (which
// its check value takes, directly or through an unfinished change; or, where
// it has none yet, that its latest copies take) to `new_password`. An
// unfinished change to another password is finished first. Errors: "Wrong
// password for '{name}'" (kind wrong_password), "Repository '{name}' is not
// encrypted", "The new password is empty", the refusal of the copies, and
// the first copy that could not be written (the change then stays
// unfinished: every copy opens with one of the two passwords).
Result<PasswordChangeOutcome> change_password(const WritableArchive& archive, Catalog& catalog,
                                              const Repository& repository,
                                              const std::string& old_password,
                                              const std::string& new_password,
                                              const PasswordChangeHooks& hooks = {});

}  // namespace kivo
