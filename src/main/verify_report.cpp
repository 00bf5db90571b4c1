/*
 * Prints a repository's verify as it goes: starting writes the heading, and ended writes problems,
 * counts, repair results and failure in that order. Problems, impossible repairs and failures go
 * to standard error and the rest to standard output, so output is flushed before switching to keep
 * the lines in order. verify_exit_status stands apart and turns what the verify established into
 * the exit status.
 */
#include "main/verify_report.h"

#include <iostream>

#include "main/exit_status.h"
#include "main/failure_line.h"
#include "platform/text.h"
#include "terminal/human_units.h"

namespace kivo {

namespace {

void print_counts(const VerifyReport& report) {
    const VerifyOutcome& outcome = report.outcome;
    // A filled sessions list means kept sessions were checked together, and file_count is then
    // worded as distinct copies; an empty one means the single session of session_id. With 10
    // files and 2 problems the line ends "8 intact, 2 with problems."
    const bool all_sessions = !outcome.sessions.empty();
    const size_t problems = outcome.problems.size();
    const std::string counts =
        human_count(outcome.file_count) + (all_sessions ? " distinct copies, " : " files, ") +
        human_bytes(outcome.bytes_checked) + "; " + human_count(outcome.file_count - problems) +
        " intact, " + human_count(problems) + " with problems.";
    const std::string what = all_sessions ? human_count(outcome.sessions.size()) + " sessions, " +
                                                human_count(outcome.record_count) + " records"
                                          : "session " + std::to_string(report.session_id);
    if (outcome.depth == VerifyDepth::presence_size) {
        std::cout << "Checked " << what << " for presence and size only, no password: " << counts
                  << '\n';
    } else {
        std::cout << "Verified " << what << ": " << counts << '\n';
    }
}

void print_repair(const VerifyOutcome& outcome, const CopyRepair& repaired) {
    flush_output();
    for (const std::string& gone : repaired.source_gone) {
        std::cerr << "Cannot repair '" << escape_unprintable(gone)
                  << "': its source file is gone\n";
    }
    for (const std::string& older : outcome.failed_versions) {
        std::cerr << "Cannot repair '" << escape_unprintable(older)
                  << "': its copy is an older version kept for earlier sessions, and a run "
                     "only makes the newest copy\n";
    }
    // Nothing is said when no copy was marked, even if the lines above named some that can't be
    // repaired.
    if (repaired.marked > 0) {
        std::cout << "Marked " << human_count(repaired.marked)
                  << " copies for repair: the next run copies those files again from the "
                     "source.\n";
    }
}

}  // namespace

int verify_exit_status(VerifyHeld held) {
    switch (held) {
        case VerifyHeld::no:
            return k_exit_failure;
        case VerifyHeld::presence_only:
            return k_exit_some_repositories_failed;
        case VerifyHeld::content:
            // Leaves the switch for the success below, so a new VerifyHeld value needs a case of
            // its own or it would count as success.
            break;
    }
    return k_exit_success;
}

// Call this only when failure holds an error, as ended checks first: error() is read here without
// a test.
std::string verify_failure_line(const RepositoryVerify& verified) {
    return "Error verifying '" + verified.repository.name + "': " + verified.failure.error();
}

void VerifyTextReport::starting(const Repository& repository) {
    std::cout << "Verifying repository: " << escape_unprintable(repository.name) << " ("
              << escape_unprintable(repository.path) << ")\n";
}

void VerifyTextReport::ended(const RepositoryVerify& verified) {
    // Report and failure are tested separately, so a repository can print its counts and still end
    // with an error line.
    if (verified.report) {
        flush_output();
        for (const std::string& problem : verified.report->outcome.problems) {
            std::cerr << escape_unprintable(problem) << '\n';
        }
        print_counts(*verified.report);
        if (verified.repair) {
            print_repair(verified.report->outcome, *verified.repair);
        }
    }
    if (!verified.failure) {
        print_error_line(verify_failure_line(verified));
    }
    std::cout << '\n';
}

}  // namespace kivo
