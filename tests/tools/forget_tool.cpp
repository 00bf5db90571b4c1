// Forgets the sessions of one repository that --keep-last N does not keep, as
// `kivo forget` does, and ends itself at once, as a kill would, at a named
// point: once the paths whose copies go are journaled and before the sessions
// are dropped (stop-before-commit), once they are dropped and before any copy
// is touched (stop-after-commit), or after the Kth copy deleted or replaced
// (stop-after-removal K). Exit status 3 when it stopped there, 0 when it never
// got that far.
//
//   forget_tool TARGET_DIR NAME KEEP_LAST
//               (stop-before-commit | stop-after-commit | stop-after-removal K)

#include <cstdlib>
#include <string>

#include "app/forget_repository.h"
#include "archive/archive_folder.h"
#include "config/config.h"
#include "platform/text.h"
#include "tool_support.h"

using kivo::tool::fail;

int main(int argc, char** argv) {
    if (argc < 5) {
        return fail(
            "usage: forget_tool TARGET_DIR NAME KEEP_LAST (stop-before-commit | "
            "stop-after-commit | stop-after-removal K)");
    }
    const std::string name = argv[2];
    kivo::KeepRules rules;
    rules[kivo::KeepRule::last] = std::stoll(argv[3]);
    const std::string stop = argv[4];
    kivo::ForgetHooks hooks;
    // No cleanup, no destructors: what a kill leaves behind.
    if (stop == "stop-before-commit") {
        hooks.before_commit = [] { std::_Exit(3); };
    } else if (stop == "stop-after-commit") {
        hooks.after_commit = [] { std::_Exit(3); };
    } else if (stop == "stop-after-removal" && argc > 5) {
        const long long last = std::stoll(argv[5]);
        hooks.after_removal = [last, count = 0LL]() mutable {
            if (++count == last) {
                std::_Exit(3);
            }
        };
    } else {
        return fail("unknown stop: " + stop);
    }

    const kivo::ArchiveFolder folder(kivo::path_from_text(argv[1]));
    kivo::Result<kivo::WritableArchive> archive = kivo::WritableArchive::open(folder);
    if (!archive) {
        return fail(archive.error());
    }
    kivo::Result<kivo::Catalog> catalog = folder.open_catalog([](const std::string&) {});
    if (!catalog) {
        return fail(catalog.error());
    }
    kivo::Result<kivo::Repository> repository = kivo::tool::repository_named(*catalog, name);
    if (!repository) {
        return fail(repository.error());
    }
    kivo::AppConfig config;
    kivo::Result<kivo::ForgetReport> report =
        kivo::forget_repository({config, *catalog}, *archive, *repository, rules, hooks);
    return report ? 0 : fail(report.error());
}
