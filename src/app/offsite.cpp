/*
 * Copies repositories to a remote through rclone, and lists, restores and verifies what a remote
 * holds. Copying first claims the remote for this archive, once per connection. The reading
 * operations share one path: the remote's marker, a repository's header, its password if it is
 * encrypted, then its catalog fetched into a temporary WorkFolder that later steps work from. That
 * folder is declared before the catalog in each place, so the catalog object is destroyed before
 * its folder is deleted.
 */
#include "app/offsite.h"

#include <functional>
#include <system_error>
#include <utility>

#include "app/restore_destination.h"
#include "app/session_lookup.h"
#include "archive/password_probe.h"
#include "db/catalog_ops.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// A folder of the system's temporary space for one repository's catalog and
// copies, removed with everything in it when the work is done.
class WorkFolder {
  public:
    static Result<WorkFolder> make() {
        std::error_code failed;
        fs::path base = fs::temp_directory_path(failed);
        if (failed) {
            return error("Failed to find a temporary folder: " + failed.message());
        }
        WorkFolder folder(base / path_from_text(unique_temp_name(".kivo-offsite-")));
        // The object already owns the path here, so the error return also removes whatever a
        // half-finished creation left.
        if (Result<bool> made = make_folders(folder.m_path); !made) {
            return error("Failed to create the work folder '" + path_to_text(folder.m_path) +
                         "': " + made.error());
        }
        return folder;
    }
    // Clearing the source leaves one owner. A moved-from path has no specified value, so without
    // this the old object's destructor could delete the folder the new one is using.
    WorkFolder(WorkFolder&& other) noexcept : m_path(std::move(other.m_path)) {
        other.m_path.clear();
    }
    // Assigning over an object would lose a path whose folder still has to be deleted, so
    // ownership passes by construction only.
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder() {
        // An empty path marks an object that was moved from. A failed deletion is ignored, as a
        // destructor has no way to return it.
        if (!m_path.empty()) {
            (void)delete_tree(m_path);
        }
    }
    const fs::path& path() const { return m_path; }

  private:
    explicit WorkFolder(fs::path path) : m_path(std::move(path)) {}
    fs::path m_path;
};

// What the password lookup needs of a repository known only by its remote header.
Repository remote_stand_in(const std::string& name, bool encrypted) {
    // Only the name and the encryption flag are filled in; the other fields keep their defaults,
    // so this value must not be used to look up catalog rows.
    Repository stand_in;
    stand_in.name = name;
    stand_in.encrypt = encrypted;
    return stand_in;
}

// None can mean that no password is needed or that none was found. Callers tell the two apart by
// header->encrypted.
Result<std::optional<std::string>> remote_password(const AppConfig& config, const std::string& name,
                                                   bool encrypted, const PasswordOptions& passwords,
                                                   Frontend& frontend, PasswordUse use) {
    if (!encrypted) {
        return std::optional<std::string>{};
    }
    return find_password(config, remote_stand_in(name, true), passwords, frontend, use);
}

}  // namespace

// A remote that does not parse fails here, before an Rclone is built. The program is the
// configured one, or "rclone" when none is set.
Result<std::unique_ptr<OffsiteConnection>> OffsiteConnection::open(
    const AppConfig& config, const std::string& remote,
    std::optional<std::chrono::milliseconds> deadline) {
    Result<RemoteLocation> location = RemoteLocation::parse(remote);
    KIVO_TRY(location);
    // A missing rclone is said by the first command it cannot start, so a
    // copy costs no extra start of rclone to find out.
    Rclone rclone(config.rclone_program.value_or("rclone"), deadline);
    return std::unique_ptr<OffsiteConnection>(
        new OffsiteConnection(std::move(location).value(), std::move(rclone)));
}

// The flag is set only after both steps succeed, so a failed claim is tried again by the next
// call, while a successful one makes later calls return at once.
Status OffsiteConnection::claim(const WritableArchive& writable) {
    if (!m_claimed) {
        Result<std::string> id = local_archive_id(writable);
        KIVO_TRY(id);
        KIVO_TRY(claim_remote(remote(), RemoteArchiveMarker{*id, machine_name()}));
        m_claimed = true;
    }
    return {};
}

Result<RepositoryCopy> OffsiteConnection::copy(OpenArchive archive, const WritableArchive& writable,
                                               const Repository& repository,
                                               const std::optional<std::string>& password,
                                               const ProgressSink& progress) {
    KIVO_TRY(claim(writable));
    return copy_repository_offsite(remote(), writable, archive.catalog, repository, password,
                                   progress);
}

// The time is filled in on success only; a failed copy returns its error without an outcome.
Result<OffsiteCopyOutcome> copy_repository_to_remote(
    OpenArchive archive, const WritableArchive& writable, OffsiteConnection& remote,
    const Repository& repository, const std::optional<std::string>& password, Frontend& frontend) {
    const auto started = std::chrono::steady_clock::now();
    OffsiteCopyOutcome outcome;
    // The lambda bounds the life of the progress display: it is cleared before the caller gets the
    // outcome and can write anything of its own.
    Result<RepositoryCopy> copied = [&] {
        std::unique_ptr<ProgressDisplay> progress = frontend.show_progress(repository);
        return remote.copy(archive, writable, repository, password, progress->sink());
    }();
    KIVO_TRY_ASSIGN(outcome.copy, std::move(copied));
    outcome.elapsed = std::chrono::steady_clock::now() - started;
    return outcome;
}

Result<bool> copy_to_remote(OpenArchive archive, const WritableArchive& writable,
                            const std::vector<Repository>& targets, OffsiteConnection& remote,
                            const PasswordOptions& passwords, Frontend& frontend,
                            CopyListener& listener) {
    // Another archive's remote refuses every repository alike: one line says so.
    KIVO_TRY(remote.claim(writable));
    // Becomes false with the first repository that fails and stays so, while the loop goes on. The
    // returned value therefore says whether all were copied, and an error means the work was cut
    // short.
    bool all_copied = true;
    for (const Repository& target : targets) {
        // Lets the lookup try a typed password on the repository's latest session in the local
        // archive.
        const PasswordTrial trial = [&](const std::string& typed) {
            return check_password_on_latest(writable.folder(), archive.catalog, target, typed);
        };
        Result<std::optional<std::string>> password =
            find_password(archive.config, target, passwords, frontend, PasswordUse::Backup, trial);
        // A wrong password concerns one repository, so it becomes that repository's outcome below;
        // another lookup failure ends the whole copy, without a call to the listener. With three
        // targets and a wrong password for the second, the third is still copied and the result is
        // false.
        if (!password && password.kind() != ErrorKind::wrong_password) {
            return error(password.kind(), password.error());
        }
        Result<OffsiteCopyOutcome> done =
            !password
                ? Result<OffsiteCopyOutcome>(error(password.kind(), password.error()))
                : copy_repository_to_remote(archive, writable, remote, target, *password, frontend);
        all_copied = all_copied && done;
        listener.ended(target, done);
    }
    return all_copied;
}

Result<RemoteListing> list_remote(const AppConfig& config, OffsiteConnection& remote,
                                  const std::optional<std::string>& name,
                                  const PasswordOptions& passwords, Frontend& frontend) {
    RemoteListing listing;
    KIVO_TRY_ASSIGN(listing.marker, read_remote_marker(remote.remote()));
    std::vector<std::string> names;
    // A given name is not looked for among the remote's names; reading its header is the first
    // step that depends on it.
    if (name) {
        names.push_back(*name);
    } else {
        KIVO_TRY_ASSIGN(names, remote_repository_names(remote.remote()));
    }
    for (const std::string& each : names) {
        Result<RemoteRepositoryHeader> header = read_remote_header(remote.remote(), each);
        KIVO_TRY(header);
        RemoteRepositoryListing entry;
        entry.name = each;
        entry.encrypted = header->encrypted;
        Result<std::optional<std::string>> password = remote_password(
            config, each, header->encrypted, passwords, frontend, PasswordUse::Restore);
        KIVO_TRY(password);
        // A missing password does not end the listing: the entry carries the reason in place of a
        // row and sessions. A lookup that fails with an error does end it.
        if (header->encrypted && !password->has_value()) {
            entry.unread = "encrypted: its sessions need its password";
            listing.repositories.push_back(std::move(entry));
            continue;
        }
        // Made anew for each repository and deleted at the end of the pass, so what the listing
        // keeps has to be taken out of fetched before then.
        Result<WorkFolder> work = WorkFolder::make();
        KIVO_TRY(work);
        Result<RemoteCatalog> fetched =
            fetch_remote_catalog(remote.remote(), each, *header, *password, work->path());
        KIVO_TRY(fetched);
        Result<std::vector<ArchiveSession>> sessions =
            list_archive_sessions(fetched->catalog, fetched->repository.id);
        KIVO_TRY(sessions);
        entry.row = fetched->repository;
        entry.sessions = std::move(sessions).value();
        listing.repositories.push_back(std::move(entry));
    }
    return listing;
}

// The steps go from cheap to costly: the destination is checked before the remote is read or a
// password asked for, and the session is confirmed before its copies are fetched. Each failure
// records the step it stopped at in the report.
RestoreReport restore_from_remote(OpenArchive archive, OffsiteConnection& remote,
                                  const std::string& name, std::optional<int64_t> session_id,
                                  const std::string& destination, const PasswordOptions& passwords,
                                  Frontend& frontend, const IncludeExclude& selection,
                                  GitStateRestore git) {
    RestoreReport report;
    auto stop = [&report](RestoreStop where, const Error& failure) {
        report.stop = where;
        report.error = failure.text;
        report.kind = failure.kind;
        return report;
    };
    if (Status outside = check_restore_destination(destination, archive.config.target_dir);
        !outside) {
        return stop(RestoreStop::Destination, Error{outside.error(), outside.kind()});
    }
    Result<RemoteArchiveMarker> marker = read_remote_marker(remote.remote());
    if (!marker) {
        return stop(RestoreStop::Restore, std::move(marker).take_error());
    }
    Result<RemoteRepositoryHeader> header = read_remote_header(remote.remote(), name);
    if (!header) {
        return stop(RestoreStop::Restore, std::move(header).take_error());
    }
    Result<std::optional<std::string>> password = remote_password(
        archive.config, name, header->encrypted, passwords, frontend, PasswordUse::Restore);
    if (!password) {
        return stop(RestoreStop::PasswordLookup, std::move(password).take_error());
    }
    if (header->encrypted && !password->has_value()) {
        // The stop value alone tells this case; no error text is set.
        report.stop = RestoreStop::MissingPassword;
        return report;
    }
    Result<WorkFolder> work = WorkFolder::make();
    if (!work) {
        return stop(RestoreStop::Restore, std::move(work).take_error());
    }
    Result<RemoteCatalog> fetched =
        fetch_remote_catalog(remote.remote(), name, *header, *password, work->path());
    if (!fetched) {
        return stop(RestoreStop::Restore, std::move(fetched).take_error());
    }
    int64_t chosen = 0;
    if (session_id) {
        chosen = *session_id;
    } else {
        Result<std::optional<ArchiveSession>> latest =
            latest_archive_session(fetched->catalog, fetched->repository.id);
        if (!latest) {
            return stop(RestoreStop::Restore, std::move(latest).take_error());
        }
        if (!latest->has_value()) {
            return stop(RestoreStop::Session,
                        Error{"No archive history found for '" + name + "'", ErrorKind::not_found});
        }
        chosen = (*latest)->id;
    }
    // Both a given id and the latest one pass this check, so an id that is not a session of this
    // repository stops here, before copies are fetched.
    if (Result<ArchiveSession> session =
            session_of_repository(fetched->catalog, fetched->repository, chosen);
        !session) {
        return stop(RestoreStop::Session, std::move(session).take_error());
    }
    // Left empty when there is no selection, which stands for no filter. The lambda refers to
    // selection, so keep must not outlive this call.
    std::function<bool(std::string_view)> keep;
    if (!selection.empty()) {
        keep = [&selection](std::string_view path) { return selection.keeps(path); };
    }
    // The filter here and the selection given to restore_session must agree: a wider one there
    // would want copies that were not fetched.
    if (Status copies = fetch_session_copies(remote.remote(), *fetched, chosen, keep); !copies) {
        return stop(RestoreStop::Restore, Error{copies.error(), copies.kind()});
    }
    if (git == GitStateRestore::yes) {
        if (Status state = fetch_session_git_state(remote.remote(), *fetched, chosen, *password);
            !state) {
            return stop(RestoreStop::GitState, Error{state.error(), state.kind()});
        }
    }
    // The work folder now reads as an archive folder holding that session.
    AppConfig config = archive.config;
    // Changed in a local copy, so the caller's configuration still names the real archive folder.
    config.target_dir = path_to_text(work->path());
    PasswordOptions found;
    // Passed on as an option, which is consulted before the person is asked, so the question is
    // not put a second time.
    found.password = *password;
    // The work folder and the fetched catalog live until this call has returned, so the restore
    // can read from both.
    return restore_session({config, fetched->catalog}, fetched->repository, chosen, destination,
                           found, frontend, selection, SetIdBits::cleared, git);
}

// A marker or list of names that cannot be read fails the whole call. After that, a failure is
// kept in the entry of its repository.
Result<std::vector<RemoteVerification>> verify_remote(const AppConfig& config,
                                                      OffsiteConnection& remote,
                                                      const std::optional<std::string>& name,
                                                      const PasswordOptions& passwords,
                                                      Frontend& frontend) {
    // Only whether the marker can be read matters here; its content is not used.
    KIVO_TRY(read_remote_marker(remote.remote()));
    std::vector<std::string> names;
    if (name) {
        names.push_back(*name);
    } else {
        KIVO_TRY_ASSIGN(names, remote_repository_names(remote.remote()));
    }
    std::vector<RemoteVerification> verified;
    for (const std::string& each : names) {
        RemoteVerification entry;
        entry.name = each;
        // KIVO_TRY returns from the enclosing function. Inside this lambda it leaves just the one
        // check, so a repository that fails does not discard the results of the others.
        Result<RemoteCheck> check = [&]() -> Result<RemoteCheck> {
            Result<RemoteRepositoryHeader> header = read_remote_header(remote.remote(), each);
            KIVO_TRY(header);
            Result<std::optional<std::string>> password = remote_password(
                config, each, header->encrypted, passwords, frontend, PasswordUse::Verify);
            KIVO_TRY(password);
            if (header->encrypted && !password->has_value()) {
                // Unlike in list_remote, a missing password counts as a failure here, since
                // nothing could be checked without it.
                return error("Decryption password is required but not provided or stored.");
            }
            Result<WorkFolder> work = WorkFolder::make();
            KIVO_TRY(work);
            Result<RemoteCatalog> fetched =
                fetch_remote_catalog(remote.remote(), each, *header, *password, work->path());
            KIVO_TRY(fetched);
            return check_remote_repository(remote.remote(), *fetched, *password);
        }();
        // An entry gets either a check or a failure text, never both.
        if (check) {
            entry.check = std::move(check).value();
        } else {
            entry.failure = check.error();
        }
        verified.push_back(std::move(entry));
    }
    return verified;
}

}  // namespace kivo
