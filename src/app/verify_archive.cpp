/*
 * Turns one verify request into a list of repositories and takes each through session choice,
 * password, check and optional repair. The steps for a repository fill one RepositoryVerify, which
 * goes first to the listener and then into the run. A failure that concerns a single repository is
 * stored in that record and the loop goes on. An error that is returned instead ends the whole
 * verify, and the results gathered so far are not returned.
 */
#include "app/verify_archive.h"

#include <algorithm>
#include <utility>

#include "app/repository_lookup.h"
#include "app/session_choice.h"
#include "app/session_lookup.h"
#include "db/catalog_check.h"
#include "platform/text.h"

namespace kivo {

namespace {

// The repositories a request means: the one named, the owner of its session
// id, or every usable one.
Result<std::vector<Repository>> verified_repositories(Catalog& catalog,
                                                      const std::vector<Repository>& usable,
                                                      const VerifyRequest& request) {
    // A name takes precedence over a session id. An id given along with it is not looked up here;
    // verify_one hands it to chosen_session together with this repository.
    if (request.repo) {
        KIVO_TRY_ASSIGN(Repository named, repository_named(usable, *request.repo));
        return std::vector<Repository>{std::move(named)};
    }
    if (!request.session_id) {
        return usable;
    }
    KIVO_TRY_ASSIGN(ArchiveSession session, existing_session(catalog, *request.session_id));
    for (const Repository& repository : usable) {
        if (session.repo_id == repository.id) {
            return std::vector<Repository>{repository};
        }
    }
    // Reached when the session exists but its owner is not among the usable repositories.
    return error(ErrorKind::not_found,
                 "Archive session " + std::to_string(*request.session_id) + " not found");
}

// One repository, from its session to its repair. Yields the error that ends
// the whole verify (a password source's, the front end's); the rest is in
// `verified`.
Status verify_one(OpenArchive archive, const VerifyRequest& request, Frontend& frontend,
                  VerifyListener& listener, RepositoryVerify& verified) {
    const Repository& repository = verified.repository;
    // Stays empty for a verify of all sessions, which verify_repository_session takes as every
    // kept session.
    std::optional<int64_t> session_id;
    if (!request.all_sessions) {
        Result<ArchiveSession> session = chosen_session(archive, repository, request.session_id);
        if (!session) {
            // Success is returned with `failure` set, so the caller goes on to the next
            // repository; `held` keeps its default, no.
            verified.failure = std::move(session).take_error();
            return {};
        }
        session_id = session->id;
    }
    KIVO_TRY_ASSIGN(std::optional<std::string> password,
                    find_password(archive.config, repository, request.passwords, frontend,
                                  PasswordUse::Verify));
    listener.starting(repository);
    Result<VerifyReport> report =
        verify_repository_session(archive, repository, session_id, password, frontend);
    if (!report) {
        verified.failure = std::move(report).take_error();
        return {};
    }
    verified.report = std::move(report).value();
    // Taken from the check alone: marking copies for repair does not raise it, since they are
    // still bad until a later run replaces them.
    verified.held = verify_held(verified.report->outcome);
    if (request.repair == nullptr || verified.report->outcome.ok()) {
        return {};
    }
    Result<CopyRepair> repaired =
        repair_verified_copies(*request.repair, repository, *verified.report);
    if (!repaired) {
        // The report stays in place beside this failure, so a listener still receives what the
        // check found.
        verified.failure = error("Failed to mark the copies for repair: " + repaired.error());
        verified.held = VerifyHeld::no;
        return {};
    }
    verified.repair = std::move(repaired).value();
    return {};
}

}  // namespace

// An outcome that is not ok gives no, whatever its depth; the depth only separates the two good
// results.
VerifyHeld verify_held(const VerifyOutcome& outcome) {
    if (!outcome.ok()) {
        return VerifyHeld::no;
    }
    return outcome.depth == VerifyDepth::content ? VerifyHeld::content : VerifyHeld::presence_only;
}

Result<VerifyRun> verify_archive(OpenArchive archive, const std::vector<Repository>& usable,
                                 const VerifyRequest& request, Frontend& frontend,
                                 VerifyListener& listener) {
    KIVO_TRY_ASSIGN(std::vector<Repository> chosen,
                    verified_repositories(archive.catalog, usable, request));
    VerifyRun run;
    // With nothing to verify, the run returns before the catalog check, and `held` keeps its
    // starting value, content.
    if (chosen.empty()) {
        return run;
    }
    if (!request.session_id) {
        KIVO_TRY(check_catalog(archive.catalog, path_to_text(archive.folder().catalog_path())));
    }
    for (Repository& repository : chosen) {
        RepositoryVerify verified;
        // `chosen` is this function's own list, so moving out of it leaves the caller's `usable`
        // intact.
        verified.repository = std::move(repository);
        KIVO_TRY(verify_one(archive, request, frontend, listener, verified));
        // std::min picks the worst because VerifyHeld is declared worst first, so its enumerators
        // must keep that order. For example, content then presence_only gives presence_only, and a
        // later no brings the run to no for good.
        run.held = std::min(run.held, verified.held);
        // The listener reads `verified` by reference, so it has to be called before the record is
        // moved into the run.
        listener.ended(verified);
        run.repositories.push_back(std::move(verified));
    }
    return run;
}

}  // namespace kivo
