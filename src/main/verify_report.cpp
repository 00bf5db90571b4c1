#include "main/verify_report.h"

#include <iostream>

#include "app/verify_repository.h"
#include "main/exit_status.h"
#include "platform/text.h"
#include "terminal/human_units.h"

namespace kivo {

VerifyHeld verify_held(const VerifyOutcome& outcome) {
    if (!outcome.ok()) {
        return VerifyHeld::no;
    }
    return outcome.depth == VerifyDepth::content ? VerifyHeld::content : VerifyHeld::presence_only;
}

int verify_exit_status(VerifyHeld held) {
    switch (held) {
        case VerifyHeld::no:
            return k_exit_failure;
        case VerifyHeld::presence_only:
            return k_exit_some_repositories_failed;
        case VerifyHeld::content:
            break;
    }
    return k_exit_success;
}

Result<VerifyHeld> verify_repository(OpenArchive archive, const Repository& repository,
                                     std::optional<int64_t> session_id,
                                     const std::optional<std::string>& password, Frontend& frontend,
                                     const WritableArchive* repair, bool all_sessions) {
    std::cout << "Verifying repository: " << escape_unprintable(repository.name) << " ("
              << escape_unprintable(repository.path) << ")\n";
    Result<VerifyReport> report = verify_repository_session(archive, repository, session_id,
                                                            password, frontend, all_sessions);
    KIVO_TRY(report);
    const VerifyOutcome& outcome = report->outcome;
    std::cout.flush();
    for (const std::string& problem : outcome.problems) {
        std::cerr << escape_unprintable(problem) << '\n';
    }
    const size_t problems = outcome.problems.size();
    const std::string counts =
        human_count(outcome.file_count) + (all_sessions ? " distinct copies, " : " files, ") +
        human_bytes(outcome.bytes_checked) + "; " + human_count(outcome.file_count - problems) +
        " intact, " + human_count(problems) + " with problems.";
    const std::string what = all_sessions ? human_count(outcome.sessions.size()) + " sessions, " +
                                                human_count(outcome.record_count) + " records"
                                          : "session " + std::to_string(report->session_id);
    if (outcome.depth == VerifyDepth::presence_size) {
        std::cout << "Checked " << what << " for presence and size only, no password: " << counts
                  << '\n';
    } else {
        std::cout << "Verified " << what << ": " << counts << '\n';
    }
    if (repair != nullptr && !outcome.ok()) {
        Result<CopyRepair> repaired = repair_verified_copies(*repair, repository, *report);
        if (!repaired) {
            return error("Failed to mark the copies for repair: " + repaired.error());
        }
        std::cout.flush();
        for (const std::string& gone : repaired->source_gone) {
            std::cerr << "Cannot repair '" << escape_unprintable(gone)
                      << "': its source file is gone\n";
        }
        for (const std::string& older : outcome.failed_versions) {
            std::cerr << "Cannot repair '" << escape_unprintable(older)
                      << "': its copy is an older version kept for earlier sessions, and a run "
                         "only makes the newest copy\n";
        }
        if (repaired->marked > 0) {
            std::cout << "Marked " << human_count(repaired->marked)
                      << " copies for repair: the next run copies those files again from the "
                         "source.\n";
        }
    }
    return verify_held(outcome);
}

}  // namespace kivo
