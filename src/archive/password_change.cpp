#include "archive/password_change.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "archive/password_check.h"
#include "archive/password_probe.h"
#include "archive/work_pool.h"
#include "crypto/encrypted_file.h"
#include "platform/dir_list.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

bool is_hex_name(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A sealed copy of ours by its name: a newest copy, a set-aside version
// ({64 hex}.{64 hex}), a git object or a session's state text. Anything else
// (the placing journal, the clear .ids and .summary files) is passed over.
bool is_sealed_name(const std::string& name, bool git_state) {
    if (git_state) {
        return is_hex_name(name) || name.ends_with(".state");
    }
    if (is_hex_name(name)) {
        return true;
    }
    return name.size() == 129 && name[64] == '.' && is_hex_name(name.substr(0, 64)) &&
           is_hex_name(name.substr(65));
}

// Every sealed file the repository holds, with the folders they are in. A
// passing file a stopped change or run left behind is removed (the lock is
// held: nothing else is writing).
Status list_sealed(const fs::path& folder, bool git_state, std::vector<fs::path>& files,
                   std::set<fs::path>& folders) {
    if (is_absent(folder) || is_link(folder)) {
        return {};
    }
    Result<std::vector<fs::path>> found = list_files_below(folder);
    KIVO_TRY(found);
    for (fs::path& file : *found) {
        const std::string name = path_to_text(file.filename());
        if (name.starts_with(k_temporary_prefix)) {
            (void)remove_entry(file);
            continue;
        }
        if (is_sealed_name(name, git_state)) {
            folders.insert(file.parent_path());
            files.push_back(std::move(file));
        }
    }
    return {};
}

// The old password's standing: what its check value says, or none where
// the repository has no check value yet and its latest copies took the
// password (its check value is then written).
Result<std::optional<CheckedPassword>> accept_old(const WritableArchive& archive, Catalog& catalog,
                                                  const Repository& repository,
                                                  const std::string& old_password) {
    KIVO_TRY_ASSIGN(std::optional<CheckedPassword> checked,
                    open_password_check(archive.folder(), repository.name, old_password));
    if (checked) {
        return checked;
    }
    if (Status opened =
            check_password_on_latest(archive.folder(), catalog, repository, old_password);
        !opened) {
        return error(ErrorKind::wrong_password, "Wrong password for '" + repository.name + "'");
    }
    KIVO_TRY(write_password_check(archive.folder(), repository.name, old_password));
    return std::optional<CheckedPassword>();
}

// Seals every copy from `from` (or already `to`) with `to`, the journal of
// that change written first and the check value last.
Status seal_again(const WritableArchive& archive, const Repository& repository,
                  const std::string& from, const std::string& to, const PasswordChangeHooks& hooks,
                  PasswordChangeOutcome& outcome) {
    const ArchiveFolder& folder = archive.folder();
    KIVO_TRY(begin_password_change(folder, repository.name, from, to));
    std::vector<fs::path> files;
    std::set<fs::path> folders;
    KIVO_TRY_ASSIGN(ArchiveLayout layout, folder.layout(repository));
    KIVO_TRY(list_sealed(layout.folder(), false, files, folders));
    KIVO_TRY(list_sealed(folder.git_state_folder(repository.name), true, files, folders));
    if (hooks.after_copy) {
        hooks.after_copy(0);
    }

    std::mutex mutex;
    std::atomic<size_t> done{0};
    EarliestError first;
    std::vector<std::string> unopened;
    size_t already = 0;
    ProgressTracker tracker(hooks.progress, files.size(), 0);
    run_indexed(files.size(), worker_count(), [&](size_t item, size_t) {
        const fs::path& file = files[item];
        Status sealed = reseal_file(file, from, to);
        if (!sealed && sealed.kind() == ErrorKind::wrong_password) {
            // Sealed with the new one by a change that stopped, or damaged.
            Result<DecryptedInfo> opened =
                decrypt_stream(file, to, [](const uint8_t*, size_t) { return Status{}; });
            std::lock_guard lock(mutex);
            if (opened) {
                ++already;
            } else {
                unopened.push_back(path_to_text(file));
            }
            tracker.file_done(0);
            return true;
        }
        if (!sealed) {
            first.offer(item, error("Failed to seal '" + path_to_text(file) +
                                    "' with the new password: " + sealed.error()));
            return false;
        }
        const size_t count = ++done;
        tracker.file_done(0);
        if (hooks.after_copy) {
            std::lock_guard lock(mutex);
            hooks.after_copy(count);
        }
        return true;
    });
    if (std::optional<Error> failed = first.take()) {
        return std::move(*failed);
    }
    for (const fs::path& touched : folders) {
        (void)sync_folder(touched);
    }
    if (hooks.before_check) {
        hooks.before_check();
    }
    KIVO_TRY(finish_password_change(folder, repository.name, to));
    outcome.copies += done.load();
    outcome.already_new += already;
    std::sort(unopened.begin(), unopened.end());
    outcome.unopened.insert(outcome.unopened.end(), unopened.begin(), unopened.end());
    return {};
}

}  // namespace

Result<PasswordChangeOutcome> change_password(const WritableArchive& archive, Catalog& catalog,
                                              const Repository& repository,
                                              const std::string& old_password,
                                              const std::string& new_password,
                                              const PasswordChangeHooks& hooks) {
    if (!repository.encrypt) {
        return error("Repository '" + repository.name + "' is not encrypted");
    }
    if (new_password.empty()) {
        return error("The new password is empty");
    }
    KIVO_TRY_ASSIGN(std::optional<CheckedPassword> checked,
                    accept_old(archive, catalog, repository, old_password));
    PasswordChangeOutcome outcome;
    std::string current = old_password;
    if (checked && checked->changing && checked->new_password && checked->other) {
        // A stopped change goes to its end first; its copies open with either
        // password meanwhile.
        const std::string& to = *checked->new_password;
        const std::string from = old_password == to ? *checked->other : old_password;
        KIVO_TRY(seal_again(archive, repository, from, to, hooks, outcome));
        current = to;
        outcome.finished_earlier = current != new_password;
    }
    if (current != new_password) {
        KIVO_TRY(seal_again(archive, repository, current, new_password, hooks, outcome));
    }
    return outcome;
}

}  // namespace kivo
