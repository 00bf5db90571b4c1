/*
 * Runs a restore as a chain of checks, each returning early with its stop, and then the writing
 * steps: git working trees when asked for, the session's files, and last the kept ignore file. The
 * order matters: session, destination and selection are settled before a password is sought, and
 * nothing is restored until all of them have passed. Every step fills the same report, which the
 * caller gets whether the run stopped or finished.
 */
#include "app/restore_session.h"

#include <memory>
#include <utility>

#include "app/made_destination.h"
#include "app/restore_destination.h"
#include "app/restore_selection.h"
#include "app/session_lookup.h"
#include "platform/fs.h"
#include "platform/new_file.h"
#include "platform/text.h"

namespace kivo {

namespace {

// Whether a record's path has a component named .git (any letter case, as
// Windows and macOS compare names).
bool names_git_folder(std::string_view path) {
    // Takes the path one component at a time, splitting at both kinds of slash: 'sub/.GIT/config'
    // matches at its second part, while '.gitignore' does not, being ten characters long instead
    // of four.
    size_t start = 0;
    // The <= admits a start equal to the size, which happens for an empty path or one ending in a
    // separator; the last part is then empty and the search ends with no match.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        std::string_view part =
            path.substr(start, end == std::string_view::npos ? end : end - start);
        // Setting bit 0x20 turns an ASCII capital into its small letter: 'G' is 0x47 and becomes
        // 0x67, which is 'g'.
        if (part.size() == 4 && part[0] == '.' && (part[1] | 0x20) == 'g' &&
            (part[2] | 0x20) == 'i' && (part[3] | 0x20) == 't') {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
    return false;
}

// The session's git state brought back into `destination`.
Status restore_git(const OpenArchive& archive, const Repository& repository, int64_t session_id,
                   const std::string& destination, const std::optional<std::string>& password,
                   std::vector<GitTreeRestore>& done) {
    const GitStateStore store(archive.folder().git_state_folder(repository.name),
                              repository.encrypt);
    KIVO_TRY_ASSIGN(std::optional<std::vector<GitTreeState>> trees,
                    store.read_session(session_id, password));
    // An absent state and an empty list both become an error, so a request for git state never
    // passes silently when there is none.
    if (!trees || trees->empty()) {
        return error("Archive session " + std::to_string(session_id) + " of '" + repository.name +
                     "' keeps no git state");
    }
    const std::filesystem::path target = path_from_text(destination);
    // Only a tree with an empty relative path, the destination itself, is checked here. The loop
    // runs to its end before restore_git_state is called, so a refusal comes before any tree is
    // brought back.
    for (const GitTreeState& tree : *trees) {
        if (tree.relative_text.empty()) {
            KIVO_TRY(check_git_destination(tree, target));
        }
    }
    KIVO_TRY_ASSIGN(done, restore_git_state(*trees, store, target, password));
    return {};
}

// The session's .kivo.ignore written into `destination` when nothing is at
// that name there; whether it was.
bool put_back_ignore_file(const OpenArchive& archive, const Repository& repository,
                          int64_t session_id, const std::string& destination,
                          const std::optional<std::string>& password, Frontend& frontend) {
    const std::filesystem::path target = path_from_text(destination) / ".kivo.ignore";
    // Tested before the store is opened, so a destination with its own ignore file costs no read
    // and keeps that file.
    if (!is_absent(target)) {
        return false;
    }
    const GitStateStore store(archive.folder().git_state_folder(repository.name),
                              repository.encrypt);
    Result<std::optional<std::string>> kept = store.read_ignore_file(session_id, password);
    // From here on a failure only warns and returns false: the session's files are already
    // restored, and the report must not turn into a failed restore.
    if (!kept) {
        frontend.warn("Warning: " + kept.error());
        return false;
    }
    if (!kept->has_value()) {
        return false;
    }
    if (Status written = write_new_file(target, **kept); !written) {
        frontend.warn("Warning: Failed to put back .kivo.ignore in '" + destination +
                      "': " + written.error());
        return false;
    }
    return true;
}

}  // namespace

RestoreReport restore_session(OpenArchive archive, const Repository& repository, int64_t session_id,
                              const std::string& destination, const PasswordOptions& passwords,
                              Frontend& frontend, const IncludeExclude& selection, SetIdBits setid,
                              GitStateRestore git) {
    RestoreReport report;
    // Kept for later as well: its file count decides whether a git restore can end without
    // restoring files.
    Result<ArchiveSession> session = session_of_repository(archive.catalog, repository, session_id);
    if (!session) {
        report.stop = RestoreStop::Session;
        report.error = session.error();
        report.kind = session.kind();
        return report;
    }
    if (Status outside = check_restore_destination(destination, archive.config.target_dir);
        !outside) {
        report.stop = RestoreStop::Destination;
        report.error = outside.error();
        report.kind = outside.kind();
        return report;
    }
    if (Status chosen = check_restore_selection(archive, repository, session_id, selection);
        !chosen) {
        report.stop = RestoreStop::Restore;
        report.error = chosen.error();
        return report;
    }
    Result<std::optional<std::string>> password =
        find_password(archive.config, repository, passwords, frontend, PasswordUse::Restore);
    if (!password) {
        report.stop = RestoreStop::PasswordLookup;
        report.error = password.error();
        report.kind = password.kind();
        return report;
    }
    // A successful lookup can still hold no password. That is fine for an unencrypted repository
    // and stops only an encrypted one.
    if (repository.encrypt && !password->has_value()) {
        report.stop = RestoreStop::MissingPassword;
        return report;
    }

    // Must stand before the first step that can write, because the failure paths below use it to
    // take back folders left empty.
    const MadeDestination made(destination);
    // Started after the password lookup, so time spent at a prompt is not counted in `elapsed`.
    const auto started = std::chrono::steady_clock::now();
    if (git == GitStateRestore::yes) {
        if (Status brought =
                restore_git(archive, repository, session_id, destination, *password, report.git);
            !brought) {
            made.remove_if_left_empty();
            report.stop = RestoreStop::GitState;
            report.error = brought.error();
            report.kind = brought.kind();
            return report;
        }
    }
    // A working tree whose session kept only its git state has no file to restore.
    if (git == GitStateRestore::yes && session->file_count == 0) {
        // The file restore is skipped on this path, so the destination it would have reported is
        // filled in by hand.
        report.outcome.destination = destination;
        report.elapsed = std::chrono::steady_clock::now() - started;
        return report;
    }
    // Filled by the filter during the restore and read after it, so it is declared outside the
    // lambda that holds the filter.
    std::vector<std::string> into_git;
    // The lambda is called at once and bounds the life of the progress display, which is destroyed
    // before the result is examined or a warning is given.
    Result<RestoreOutcome> restored = [&] {
        std::unique_ptr<ProgressDisplay> progress = frontend.show_progress(repository);
        RestoreFilter filter;
        if (!selection.empty()) {
            filter = [&selection](std::string_view path) { return selection.keeps(path); };
        }
        // The working trees just made are git's: a record under a .git folder
        // (only a catalog edited by hand holds one) could plant a hook there.
        if (git == GitStateRestore::yes) {
            // Replaces the filter set above instead of adding to it, so it has to test the
            // selection itself. 'a/.git/config' is noted and refused even if the selection keeps
            // it; 'a/b.txt' is left to the selection.
            filter = [&selection, &into_git](std::string_view path) {
                if (names_git_folder(path)) {
                    into_git.emplace_back(path);
                    return false;
                }
                return selection.empty() || selection.keeps(path);
            };
        }
        return restore_archive(repository, session_id, destination, archive.folder(),
                               archive.catalog, *password, progress->sink(), filter, setid);
    }();
    report.elapsed = std::chrono::steady_clock::now() - started;
    // Refused paths join the problems before the outcome is tested or handed over, so the caller
    // sees them with the engine's own.
    if (restored) {
        for (const std::string& path : into_git) {
            restored->problems.push_back("Not restored '" + escape_unprintable(path) +
                                         "': a restore with --git writes nothing into a .git "
                                         "folder");
        }
    }
    // Covers an engine error and a run whose outcome is not ok. The second does not return below:
    // it is reported as an outcome, with the stop still None.
    if (!restored || !restored->ok()) {
        made.remove_if_left_empty();
    }
    if (!restored) {
        report.stop = RestoreStop::Restore;
        report.error = restored.error();
        report.kind = restored.kind();
        return report;
    }
    report.outcome = std::move(restored).value();
    // A partial restore brings back exactly what was chosen.
    if (report.outcome.ok() && selection.empty()) {
        report.ignore_file_put_back =
            put_back_ignore_file(archive, repository, session_id, destination, *password, frontend);
    }
    return report;
}

}  // namespace kivo
