// The off-site intents: copying the archive to a remote (`kivo copy`, and
// the copy that ends a run when kivo.toml names `offsite`), and reading a
// remote back on any machine: its sessions, a restore, a check of every copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "app/password_lookup.h"
#include "app/restore_session.h"
#include "archive/path_selection.h"
#include "offsite/offsite_copy.h"
#include "offsite/offsite_fetch.h"

namespace kivo {

// One remote for the length of a command: its location, rclone, and for a
// copy whether the remote was found to be this archive's.
class OffsiteConnection {
  public:
    // `remote` as typed or configured; rclone from `config.rclone_program`, else
    // the search path (a missing one is k_rclone_missing at its first use).
    // Error: RemoteLocation::parse's.
    static Result<std::unique_ptr<OffsiteConnection>> open(
        const AppConfig& config, const std::string& remote,
        std::optional<std::chrono::milliseconds> deadline = std::nullopt);

    OffsiteRemote remote() const { return {m_rclone, m_location}; }
    const std::string& text() const { return m_location.text(); }

    // Makes the remote this archive's (once per connection): claim_remote's errors.
    Status claim(const WritableArchive& writable);

    // Copies one repository, claiming the remote for this archive first (once).
    Result<RepositoryCopy> copy(OpenArchive archive, const WritableArchive& writable,
                                const Repository& repository,
                                const std::optional<std::string>& password,
                                const ProgressSink& progress = {});

  private:
    OffsiteConnection(RemoteLocation location, Rclone rclone)
        : m_location(std::move(location)), m_rclone(std::move(rclone)) {}
    RemoteLocation m_location;
    Rclone m_rclone;
    bool m_claimed = false;
};

// One repository's copy as a front end words it.
struct OffsiteCopyOutcome {
    RepositoryCopy copy;
    std::chrono::steady_clock::duration elapsed{};
};

class CopyListener {
  public:
    virtual ~CopyListener() = default;
    virtual void ended(const Repository& repository, const Result<OffsiteCopyOutcome>& outcome) = 0;
};

// `kivo copy`: each target copied in turn; one that fails (its password
// missing, rclone's error) does not hold the others back. Error: the remote
// or rclone unusable. Yields whether every target was copied.
Result<bool> copy_to_remote(OpenArchive archive, const WritableArchive& writable,
                            const std::vector<Repository>& targets, OffsiteConnection& remote,
                            const PasswordOptions& passwords, Frontend& frontend,
                            CopyListener& listener);

// One repository's copy with its password already found (a run's), under
// the front end's progress display.
Result<OffsiteCopyOutcome> copy_repository_to_remote(
    OpenArchive archive, const WritableArchive& writable, OffsiteConnection& remote,
    const Repository& repository, const std::optional<std::string>& password, Frontend& frontend);

// What a remote holds, repository by repository.
struct RemoteRepositoryListing {
    std::string name;
    bool encrypted = false;
    std::optional<Repository> row;         // none: its catalog was not read
    std::vector<ArchiveSession> sessions;  // newest first
    std::optional<std::string> unread;     // why its catalog was not read
};

struct RemoteListing {
    RemoteArchiveMarker marker;
    std::vector<RemoteRepositoryListing> repositories;
};

// `kivo sessions --from`: every repository, or the one named. An encrypted
// repository's sessions need its password (found as a restore finds it); one
// without is listed with the reason. Errors: the remote's, "'{remote}' holds
// no copy of '{name}'".
Result<RemoteListing> list_remote(const AppConfig& config, OffsiteConnection& remote,
                                  const std::optional<std::string>& name,
                                  const PasswordOptions& passwords, Frontend& frontend);

// `kivo restore --from`: the catalog of `name` read from the remote, only the
// copies the session needs fetched into a work folder, then the restore as a
// local one (hash checked, mode and time, nothing outside the destination).
RestoreReport restore_from_remote(OpenArchive archive, OffsiteConnection& remote,
                                  const std::string& name, std::optional<int64_t> session_id,
                                  const std::string& destination, const PasswordOptions& passwords,
                                  Frontend& frontend, const IncludeExclude& selection,
                                  GitStateRestore git = GitStateRestore::no);

// One repository's check against the remote.
struct RemoteVerification {
    std::string name;
    std::optional<RemoteCheck> check;  // none: `failure` says why
    std::string failure;
};

// `kivo verify --from`: every copy on the remote read against its catalog.
Result<std::vector<RemoteVerification>> verify_remote(const AppConfig& config,
                                                      OffsiteConnection& remote,
                                                      const std::optional<std::string>& name,
                                                      const PasswordOptions& passwords,
                                                      Frontend& frontend);

}  // namespace kivo
