#include "archive/password_probe.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "archive/confined_copies.h"
#include "archive/password_check.h"
#include "archive/password_reseal.h"
#include "archive/relative_path.h"
#include "crypto/encrypted_file.h"
#include "db/catalog_ops.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

// Whether decrypting failed on the copy's own form, before any key was derived.
bool is_malformed(const std::string& why) {
    // These texts must stay equal to the errors that decryption reports: if one changes there,
    // such a copy is still passed over but no longer listed as damaged.
    return why == "Encrypted file is corrupted or too small" ||
           why.starts_with("Invalid file format: ");
}

// What the source files tell of the password, for the copies of `indexes`
// (at most k_password_probe_tries of them): agrees when one copy's file sealed
// again with it gives that copy, disagrees when none does and at least one
// (in `disagreeing`) could be compared.
Reseal reseal_any(const std::vector<size_t>& indexes,
                  const std::function<FileRecord(size_t)>& record_at, const ArchiveLayout& layout,
                  const std::string& password, const fs::path& source_root,
                  std::vector<std::string>& disagreeing) {
    for (size_t n = 0; n < indexes.size() && n < static_cast<size_t>(k_password_probe_tries); ++n) {
        const FileRecord record = record_at(indexes[n]);
        std::optional<fs::path> source = join_contained(source_root, record.relative_path);
        std::optional<fs::path> copy = layout.stored_copy(record);
        if (!source || !copy) {
            continue;
        }
        const Reseal told = reseal_against_copy(record, *source, layout, *copy, password);
        if (told == Reseal::agrees) {
            return told;
        }
        if (told == Reseal::disagrees) {
            disagreeing.push_back(record.relative_path);
        }
    }
    return disagreeing.empty() ? Reseal::unknown : Reseal::disagrees;
}

// Tries the password on the copies of `count` records, smallest first;
// `size_of(i)` and `record_at(i)` tell record i's size and give its row.
// `size_of(i)` is none for a record whose copy is not to be tried (in doubt).
// When no copy opens, the repository's files (below `source_root`, when not
// empty) may still tell the password good, or, when only copies in doubt
// were there to try, wrong.
PasswordProbe probe_smallest(size_t count,
                             const std::function<std::optional<int64_t>(size_t)>& size_of,
                             const std::function<FileRecord(size_t)>& record_at,
                             const ArchiveLayout& layout, const std::string& password,
                             const fs::path& source_root) {
    // The check value took it already: a copy that refuses it is damaged,
    // which verify names; nothing here would tell more.
    if (password_confirmed(layout.folder(), password)) {
        return PasswordProbe{};
    }
    std::vector<std::pair<int64_t, size_t>> by_size;
    std::vector<size_t> passed_over;
    by_size.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (std::optional<int64_t> size = size_of(i)) {
            by_size.emplace_back(*size, i);
        } else {
            passed_over.push_back(i);
        }
    }
    std::sort(by_size.begin(), by_size.end());
    PasswordProbe probe;
    std::vector<size_t> refusing;
    std::string refused_copies;
    std::string last_refusal;
    bool opened_one = false;
    for (const auto& [size, index] : by_size) {
        const FileRecord record = record_at(index);
        std::optional<fs::path> copy = layout.stored_copy(record);
        if (!copy || !copy_exists(layout, *copy)) {
            continue;
        }
        Result<DecryptedInfo> opened =
            decrypt_copy(layout, *copy, password, [](const uint8_t*, size_t) { return Status{}; });
        if (opened) {
            opened_one = true;
            break;
        }
        if (opened.kind() != ErrorKind::wrong_password) {
            // Cut short or not this format: no password opens it, so it says
            // nothing about this one. Other failures (a read) are not the copy's.
            if (is_malformed(opened.error())) {
                probe.damaged.push_back(index);
            }
            continue;
        }
        refusing.push_back(index);
        refused_copies +=
            (refused_copies.empty() ? "'" : ", '") + shown_name_text(record.relative_path) + "'";
        last_refusal = opened.error();
        if (refusing.size() == static_cast<size_t>(k_password_probe_tries)) {
            break;
        }
    }
    // A copy damaged at its size refuses every password: its file, while
    // unchanged, still tells the right one.
    std::vector<std::string> disagreeing;
    if (!opened_one && !refusing.empty() && !source_root.empty()) {
        opened_one = reseal_any(refusing, record_at, layout, password, source_root, disagreeing) ==
                     Reseal::agrees;
    }
    // Only copies in doubt to go by, which are not decrypted: a password their
    // files tell wrong is refused, as those copies would have refused it.
    if (!opened_one && refusing.empty() && !passed_over.empty() && !source_root.empty()) {
        std::vector<std::pair<int64_t, size_t>> smallest;
        for (size_t index : passed_over) {
            smallest.emplace_back(record_at(index).file_size, index);
        }
        std::sort(smallest.begin(), smallest.end());
        passed_over.clear();
        for (const auto& [size, index] : smallest) {
            passed_over.push_back(index);
        }
        if (reseal_any(passed_over, record_at, layout, password, source_root, disagreeing) ==
            Reseal::disagrees) {
            for (const std::string& text : disagreeing) {
                refused_copies += (refused_copies.empty() ? "'" : ", '") + text + "'";
            }
            probe.decryption_error =
                std::string(k_decryption_failed_prefix) + std::string(k_cipher_error);
            probe.refused_copies = std::move(refused_copies);
            return probe;
        }
    }
    if (opened_one) {
        probe.damaged.insert(probe.damaged.end(), refusing.begin(), refusing.end());
        std::sort(probe.damaged.begin(), probe.damaged.end());
    } else if (!refusing.empty()) {
        probe.decryption_error = std::move(last_refusal);
        probe.refused_copies = std::move(refused_copies);
    }
    return probe;
}

}  // namespace

std::string PasswordProbe::refusal(const std::string& lead) const {
    return lead + "; or these copies are damaged: " + refused_copies +
           " (`kivo verify` checks every copy)";
}

PasswordProbe probe_password_copies(const std::vector<FileRecord>& records,
                                    const ArchiveLayout& layout, const std::string& password,
                                    const fs::path& source_root) {
    return probe_smallest(
        records.size(), [&](size_t i) { return std::optional<int64_t>(records[i].file_size); },
        [&](size_t i) { return records[i]; }, layout, password, source_root);
}

PasswordProbe probe_password_copies(const PreviousRecords& records, const ArchiveLayout& layout,
                                    const std::string& password,
                                    const std::unordered_set<std::string>* in_doubt,
                                    const fs::path& source_root) {
    return probe_smallest(
        records.record_count(),
        [&](size_t i) -> std::optional<int64_t> {
            const PreviousRecord record = records.record(i);
            if (in_doubt != nullptr && !in_doubt->empty() &&
                in_doubt->count(std::string(record.relative_path)) != 0) {
                return std::nullopt;
            }
            return record.file_size;
        },
        [&](size_t i) { return records.file_record(i); }, layout, password, source_root);
}

Status probe_password(const std::vector<FileRecord>& records, const ArchiveLayout& layout,
                      const std::string& password, const fs::path& source_root) {
    PasswordProbe probe = probe_password_copies(records, layout, password, source_root);
    if (probe.refused()) {
        return error(ErrorKind::wrong_password, probe.refusal(probe.decryption_error));
    }
    return {};
}

std::string password_mismatch_lead(const std::string& repository_name) {
    return "Encryption password does not match the archived files of '" + repository_name + "'";
}

Status check_password_on_latest(const ArchiveFolder& archive, Catalog& catalog,
                                const Repository& repository, const std::string& password) {
    KIVO_TRY_ASSIGN(const std::optional<ArchiveSession> latest,
                    latest_archive_session(catalog, repository.id));
    if (!latest) {
        return {};
    }
    PreviousRecords records;
    KIVO_TRY(read_session_records(catalog, latest->id, records));
    KIVO_TRY_ASSIGN(const ArchiveLayout layout, archive.layout(repository));
    PasswordProbe probe =
        probe_password_copies(records, layout, password, nullptr, path_from_text(repository.path));
    if (probe.refused()) {
        return error(ErrorKind::wrong_password,
                     probe.refusal(password_mismatch_lead(repository.name)));
    }
    return {};
}

}  // namespace kivo
