// Restores the latest session of one unencrypted repository. Tests start it
// to stop it half-way through a file; with "stall TEXT" every read of a file
// whose path holds TEXT is interrupted again and again, so the restore never
// gets past that file until it is killed.
//
//   restore_tool TARGET_DIR NAME DESTINATION [stall TEXT]

#include <climits>
#include <iostream>
#include <optional>
#include <string>

#include "archive/restore.h"
#include "main/run_report.h"
#include "platform/file_faults.h"
#include "platform/text.h"
#include "tool_support.h"

using kivo::tool::fail;

int main(int argc, char** argv) {
    if ((argc != 4 && argc != 6) || (argc == 6 && std::string(argv[4]) != "stall")) {
        std::cerr << "usage: restore_tool TARGET_DIR NAME DESTINATION [stall TEXT]\n";
        return 2;
    }
    const std::string target_dir = argv[1];
    const std::string name = argv[2];
    const std::string destination = argv[3];
    std::optional<kivo::ScopedFileFaults> stall;
    if (argc == 6) {
        kivo::FileFaultPlan plan;
        plan.read_eintr_count = INT_MAX;
        plan.path_contains = argv[5];
        stall.emplace(plan);
    }

    kivo::Result<kivo::Catalog> catalog = kivo::open_catalog(target_dir, {});
    if (!catalog) {
        return fail(catalog.error());
    }
    kivo::Result<kivo::Repository> repository = kivo::tool::repository_named(*catalog, name);
    if (!repository) {
        return fail(repository.error());
    }
    kivo::Result<std::optional<kivo::ArchiveSession>> latest =
        kivo::latest_archive_session(*catalog, repository->id);
    if (!latest || !latest->has_value()) {
        return fail("no session");
    }
    kivo::Result<kivo::RestoreOutcome> outcome = kivo::restore_archive(
        *repository, (*latest)->id, destination,
        kivo::ArchiveFolder(kivo::path_from_text(target_dir)), *catalog, std::nullopt);
    if (!outcome) {
        return fail(outcome.error());
    }
    std::cout << kivo::restore_outcome_text(*outcome) << '\n';
    return outcome->ok() ? 0 : 1;
}
