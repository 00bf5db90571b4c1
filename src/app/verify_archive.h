// `kivo verify` as every front end shares it (the text report, the --json
// document, the menu's Verify Archive): which repositories and session, the
// catalog checked first, then per repository the session refused or chosen,
// the password, the check of its copies and the repair, as data. The front
// ends only word what this returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "app/password_lookup.h"
#include "app/verify_repository.h"
#include "archive/archive_folder.h"
#include "archive/copy_repair.h"

namespace kivo {

// How far a verify held, worst first: a copy failed or could not be checked;
// every copy there with its size, but some contents not read (an encrypted
// repository without its password); every copy's content read and intact.
enum class VerifyHeld { no, presence_only, content };

VerifyHeld verify_held(const VerifyOutcome& outcome);

struct VerifyRequest {
    std::optional<std::string> repo;    // the repository named, else every one
    std::optional<int64_t> session_id;  // this session, else each one's newest
    bool all_sessions = false;          // every kept session (verify --all)
    PasswordOptions passwords;
    // The archive folder under its lock: the copies that fail are put in
    // doubt for the next run (verify --repair).
    const WritableArchive* repair = nullptr;
};

// One repository's verify.
struct RepositoryVerify {
    Repository repository;
    // What was checked; none when the session was refused or the check failed.
    std::optional<VerifyReport> report;
    // With a repair: what it marked and what it could not.
    std::optional<CopyRepair> repair;
    // The session refused (before any password was sought), the check or the
    // repair failed ("Failed to mark the copies for repair: {cause}").
    Status failure;
    VerifyHeld held = VerifyHeld::no;
};

// What a front end shows around each repository.
class VerifyListener {
  public:
    virtual ~VerifyListener() = default;
    // After the session was chosen and the password found, before the check.
    virtual void starting(const Repository& repository) = 0;
    // Every repository ends here, refused or checked; the next one follows.
    virtual void ended(const RepositoryVerify& verified) = 0;
};

struct VerifyRun {
    // Empty only when no repository is registered.
    std::vector<RepositoryVerify> repositories;
    VerifyHeld held = VerifyHeld::content;  // the worst of them
};

// Verifies, among the `usable` repositories, the one `request` names (else the
// owner of its session id, else every one). Without a session id the catalog
// is checked first (check_catalog): a damaged page or row loses sessions that
// no check of the copies would read. Each repository's session is chosen
// (chosen_session) before its password is sought, so a refused id never asks
// for one; without a password encrypted copies are checked for presence and
// size only. Errors: repository_named's, existing_session's for an id of no
// repository, check_catalog's, and a password source's or the front end's
// (with its kind: Ctrl-C at the prompt is `interrupted`); the verify stops
// there.
Result<VerifyRun> verify_archive(OpenArchive archive, const std::vector<Repository>& usable,
                                 const VerifyRequest& request, Frontend& frontend,
                                 VerifyListener& listener);

}  // namespace kivo
