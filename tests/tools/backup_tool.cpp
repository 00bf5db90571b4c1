// Runs one backup of one repository, registering it first (unencrypted) when
// the catalog does not know its path; an encrypted one takes its password from
// password=TEXT. Tests start it to stop it at random moments, or have it end
// itself at once, as a kill would, once its copies are placed and before its
// session is recorded (stop-before-commit, exit status 3).
//
//   backup_tool TARGET_DIR REPOSITORY_PATH NAME [snapshot] [stop-before-commit]
//               [password=TEXT]

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "archive/archive_folder.h"
#include "archive/backup.h"
#include "main/run_report.h"
#include "platform/text.h"
#include "tool_support.h"

using kivo::tool::fail;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: backup_tool TARGET_DIR REPOSITORY_PATH NAME [snapshot] "
                     "[stop-before-commit] [password=TEXT]\n";
        return 2;
    }
    const std::string target_dir = argv[1];
    const std::string path = argv[2];
    const std::string name = argv[3];
    bool one_way_sync = true;
    kivo::BackupHooks hooks;
    std::optional<std::string> password;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.starts_with("password=")) {
            password = option.substr(9);
        } else if (option == "snapshot") {
            one_way_sync = false;
        } else if (option == "stop-before-commit") {
            // No cleanup, no destructors: what a kill leaves behind.
            hooks.before_commit = [] { std::_Exit(3); };
        } else {
            return fail("unknown option: " + option);
        }
    }

    // As kivo does: the folder, its lock, then the catalog.
    const kivo::ArchiveFolder folder(kivo::path_from_text(target_dir));
    if (kivo::Status created = folder.create(); !created) {
        return fail(created.error());
    }
    kivo::Result<kivo::WritableArchive> archive = kivo::WritableArchive::open(folder);
    if (!archive) {
        return fail(archive.error());
    }
    kivo::Result<kivo::Catalog> catalog =
        folder.open_catalog([](const std::string& line) { std::cout << line << '\n'; });
    if (!catalog) {
        return fail(catalog.error());
    }
    kivo::Result<std::optional<kivo::Repository>> found =
        kivo::find_repository_by_path(*catalog, path);
    if (!found) {
        return fail(found.error());
    }
    if (!found->has_value()) {
        kivo::Result<int64_t> added =
            kivo::add_repository(*catalog, name, path, false, one_way_sync);
        if (!added) {
            return fail(added.error());
        }
        found = kivo::find_repository_by_path(*catalog, path);
        if (!found || !found->has_value()) {
            return fail("repository not found after registration");
        }
    }
    kivo::Result<kivo::BackupSummary> result = kivo::run_backup(
        **found, *archive, {}, *catalog, password,
        [](const std::string& line) { std::cerr << line << '\n'; }, hooks);
    if (!result) {
        return fail(result.error());
    }
    std::cout << kivo::backup_outcome_text(*result) << '\n';
    return 0;
}
