/*
 * Keeps a repository's password check value and the two journal files of a password change on
 * disk, and a table in memory of the passwords accepted so far. A change calls
 * begin_password_change, seals its copies again, then calls finish_password_change; in between,
 * open_password_check uses the journal to accept either password and name the other. Opening the
 * check value does not fill the table: confirm_password must be called with the result. After
 * that, other_password and password_confirmed answer from the table alone, without deriving a key.
 */
#include "archive/password_check.h"

#include <map>
#include <mutex>
#include <utility>

#include "crypto/encrypted_file.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_check_name = "check";
constexpr std::string_view k_old_name = "old";  // the old password, sealed with the new
constexpr std::string_view k_new_name = "new";  // the new password, sealed with the old

fs::path entry(const ArchiveFolder& archive, const std::string& name, std::string_view file) {
    return archive.password_check_folder(name) / path_from_text(file);
}

// Shared by the journal steps too, so a journal file that can't be written or removed is also
// reported as a check value failure.
std::string write_failure(const std::string& name, const std::string& cause) {
    return "Failed to write the password check value of '" + name + "': " + cause;
}

// Runs before anything is sealed. Only a folder that can't be made is an error; permissions that
// can't be set are passed over.
Status make_check_folder(const ArchiveFolder& archive, const std::string& name) {
    const fs::path folder = archive.password_check_folder(name);
    Result<bool> made = make_folders(folder);
    if (!made) {
        return error(write_failure(name, made.error()));
    }
    // Only its owner needs to read what is sealed there.
    (void)set_permissions(folder.parent_path(), 0700);
    (void)set_permissions(folder, 0700);
    return {};
}

// Whether `password` opens the check value: true, false (a wrong password
// or a damaged value: its tag tells them apart from neither), or none when
// there is no check value of ours to try.
std::optional<bool> opens_check(const fs::path& check, const std::string& password) {
    Result<std::string> text = open_sealed_text(check, password);
    if (text) {
        // A file that opens but holds another text counts as a refusal, not as a missing check
        // value.
        return *text == k_password_check_text;
    }
    if (text.kind() == ErrorKind::wrong_password) {
        return false;
    }
    // Failures other than a wrong password say nothing about the password, so they must not come
    // out as false.
    return std::nullopt;
}

// The password sealed in journal file `file` with `password`, when it opens.
std::optional<std::string> open_journal(const fs::path& file, const std::string& password) {
    // One journal file can be there without the other, so absence is an ordinary answer here.
    // Callers can't tell it from a file the password does not open.
    if (is_absent(file)) {
        return std::nullopt;
    }
    Result<std::string> text = open_sealed_text(file, password);
    if (!text) {
        return std::nullopt;
    }
    return std::move(text).value();
}

struct Confirmations {
    std::mutex mutex;
    std::map<std::string, ConfirmedPassword> by_folder;
};

// The local static is built once even when several threads come first together. It is never
// destroyed, so threads still running at exit can use it.
Confirmations& confirmations() {
    static Confirmations* table = new Confirmations;  // lives as long as the process
    return *table;
}

}  // namespace

bool has_password_check(const ArchiveFolder& archive, const std::string& name) {
    return !is_absent(entry(archive, name, k_check_name));
}

// Example, a change from A to B: `old` holds A sealed with B, `new` holds B sealed with A. While
// the check value is still sealed with A, B fails on it, but B opens `old`, which gives A, and A
// opens the check value. B is then accepted with new_password B and other A.
Result<std::optional<CheckedPassword>> open_password_check(const ArchiveFolder& archive,
                                                           const std::string& name,
                                                           const std::string& password) {
    const fs::path check = entry(archive, name, k_check_name);
    if (is_absent(check)) {
        return std::optional<CheckedPassword>();
    }
    const std::optional<bool> opened = opens_check(check, password);
    if (!opened) {
        return std::optional<CheckedPassword>();
    }
    const fs::path old_file = entry(archive, name, k_old_name);
    const fs::path new_file = entry(archive, name, k_new_name);
    // Either file is enough: a change stopped between its two writes, or between its two removals,
    // leaves `old` alone.
    const bool changing = !is_absent(new_file) || !is_absent(old_file);
    CheckedPassword checked;
    checked.changing = changing;
    if (*opened) {
        if (!changing) {
            return std::optional<CheckedPassword>(std::move(checked));
        }
        // The check value still has the old password (`new` opens with it), or
        // already the new one (`old` opens with it).
        if (std::optional<std::string> next = open_journal(new_file, password)) {
            // Copied here because the next line moves the text away; the order matters.
            checked.new_password = *next;
            checked.other = std::move(next);
        } else if (std::optional<std::string> previous = open_journal(old_file, password)) {
            checked.new_password = password;
            checked.other = std::move(previous);
        }
        // May be reached with `changing` set and no other password. With `old` alone written, the
        // old password opens the check value but not `old`.
        return std::optional<CheckedPassword>(std::move(checked));
    }
    // Opening a journal file is not proof enough: the password found in it must also open the
    // check value, or a leftover journal could vouch for a wrong password.
    if (changing) {
        // The other password of the change opens the check value.
        if (std::optional<std::string> previous = open_journal(old_file, password);
            previous && opens_check(check, *previous).value_or(false)) {
            checked.new_password = password;
            checked.other = std::move(previous);
            return std::optional<CheckedPassword>(std::move(checked));
        }
        // Here the check value is already sealed with the new password and `password` is the old
        // one, as when a change stops just before removing `new`.
        if (std::optional<std::string> next = open_journal(new_file, password);
            next && opens_check(check, *next).value_or(false)) {
            checked.new_password = *next;
            checked.other = std::move(next);
            return std::optional<CheckedPassword>(std::move(checked));
        }
    }
    return error(ErrorKind::wrong_password, "Wrong password for '" + name + "'");
}

Status write_password_check(const ArchiveFolder& archive, const std::string& name,
                            const std::string& password) {
    KIVO_TRY(make_check_folder(archive, name));
    if (Status sealed =
            seal_text(k_password_check_text, entry(archive, name, k_check_name), password);
        !sealed) {
        return error(write_failure(name, sealed.error()));
    }
    return {};
}

// Must succeed before the first copy is sealed again. Each password is sealed with the other, so
// neither lies in clear text and knowing one gives the other.
Status begin_password_change(const ArchiveFolder& archive, const std::string& name,
                             const std::string& old_password, const std::string& new_password) {
    KIVO_TRY(make_check_folder(archive, name));
    if (Status sealed = seal_text(old_password, entry(archive, name, k_old_name), new_password);
        !sealed) {
        return error(write_failure(name, sealed.error()));
    }
    if (Status sealed = seal_text(new_password, entry(archive, name, k_new_name), old_password);
        !sealed) {
        return error(write_failure(name, sealed.error()));
    }
    return {};
}

// Call only once the copies are sealed again. The check value comes before the removals: were the
// journal gone first, a stop there would leave a check value that only the old password opens.
Status finish_password_change(const ArchiveFolder& archive, const std::string& name,
                              const std::string& new_password) {
    KIVO_TRY(write_password_check(archive, name, new_password));
    for (std::string_view file : {k_new_name, k_old_name}) {
        if (Status removed = remove_entry(entry(archive, name, file)); !removed) {
            return error(write_failure(name, removed.error()));
        }
    }
    (void)sync_folder(archive.password_check_folder(name));
    return {};
}

void remove_password_check(const ArchiveFolder& archive, const std::string& name) {
    const fs::path folder = archive.password_check_folder(name);
    (void)delete_tree(folder);
    // The folder of them all goes with the last one (remove_entry leaves a
    // folder that still holds another's).
    if (Result<std::vector<FolderEntry>> left = list_folder(folder.parent_path());
        left && left->empty()) {
        (void)remove_entry(folder.parent_path());
    }
}

void confirm_password(const ArchiveLayout& layout, const std::string& password,
                      const CheckedPassword& checked) {
    Confirmations& table = confirmations();
    std::lock_guard lock(table.mutex);
    // A later confirmation for the same folder replaces the earlier one, including its `other`.
    // The key is the folder's text, so lookups must use the path the layout gives.
    table.by_folder[path_to_text(layout.folder())] = ConfirmedPassword{password, checked.other};
}

std::optional<ConfirmedPassword> confirmed_password(const fs::path& repository_folder) {
    Confirmations& table = confirmations();
    std::lock_guard lock(table.mutex);
    auto found = table.by_folder.find(path_to_text(repository_folder));
    if (found == table.by_folder.end()) {
        return std::nullopt;
    }
    // Returned as a copy, so the caller can use it after the lock is released.
    return found->second;
}

// Works both ways: with A confirmed and B as the other, A gives B, B gives A, and a third password
// gives none.
std::optional<std::string> other_password(const fs::path& repository_folder,
                                          const std::string& password) {
    std::optional<ConfirmedPassword> confirmed = confirmed_password(repository_folder);
    if (!confirmed || !confirmed->other) {
        return std::nullopt;
    }
    if (password == confirmed->password) {
        return confirmed->other;
    }
    if (password == *confirmed->other) {
        return confirmed->password;
    }
    return std::nullopt;
}

bool password_confirmed(const fs::path& repository_folder, const std::string& password) {
    std::optional<ConfirmedPassword> confirmed = confirmed_password(repository_folder);
    // An empty `other` equals no password, not even an empty one, so without an unfinished change
    // only the confirmed password passes.
    return confirmed && (confirmed->password == password || confirmed->other == password);
}

}  // namespace kivo
