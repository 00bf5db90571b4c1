// Changes an encrypted repository's password as `kivo passwd` does, and kills
// itself once STOP_AFTER copies are sealed again (0: right after the journal
// is written; "check": once every copy is, before the check value is
// written), so tests can look at a change stopped exactly there.
//
//   passwd_tool TARGET_DIR NAME OLD_PASSWORD NEW_PASSWORD STOP_AFTER

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "archive/archive_folder.h"
#include "archive/password_change.h"
#include "platform/text.h"
#include "tool_support.h"

using kivo::tool::fail;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: passwd_tool TARGET_DIR NAME OLD_PASSWORD NEW_PASSWORD STOP_AFTER\n";
        return 2;
    }
    const std::string target_dir = argv[1];
    const bool stop_at_check = std::string(argv[5]) == "check";
    const size_t stop_after = std::strtoul(argv[5], nullptr, 10);
    const kivo::ArchiveFolder folder(kivo::path_from_text(target_dir));
    kivo::Result<kivo::Catalog> catalog = kivo::open_catalog(target_dir, {});
    if (!catalog) {
        return fail(catalog.error());
    }
    kivo::Result<kivo::Repository> repository = kivo::tool::repository_named(*catalog, argv[2]);
    if (!repository) {
        return fail(repository.error());
    }
    kivo::Result<kivo::WritableArchive> writable = kivo::WritableArchive::open(folder);
    if (!writable) {
        return fail(writable.error());
    }
    kivo::PasswordChangeHooks hooks;
    if (stop_at_check) {
        hooks.before_check = [] { ::raise(SIGKILL); };
    } else {
        hooks.after_copy = [stop_after](size_t done) {
            if (done >= stop_after) {
                ::raise(SIGKILL);
            }
        };
    }
    kivo::Result<kivo::PasswordChangeOutcome> changed =
        kivo::change_password(*writable, *catalog, *repository, argv[3], argv[4], hooks);
    if (!changed) {
        return fail(changed.error());
    }
    std::cout << "changed " << changed->copies << '\n';
    return 0;
}
