// Whether a password opens a repository's archived copies: tried on the
// smallest copies first, so a mistyped password is caught with a few cheap key
// derivations before it fails (or, in a run, splits) every file, while damaged
// copies among them are not taken for a wrong password.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/archive_layout.h"
#include "archive/previous_records.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// How many copies that refuse the password are tried before it counts as wrong.
inline constexpr int k_password_probe_tries = 8;

// What trying a password on the smallest copies found.
struct PasswordProbe {
    // When none of the copies tried opened (the password is wrong, or they are
    // all damaged): the last decryption error, and the copies as "'{path}', ...".
    std::string decryption_error;
    std::string refused_copies;
    // The records (by index) whose copies did not open although the password is
    // known good, or that no password opens (cut short, not this format):
    // damaged. Only the copies tried are known.
    std::vector<size_t> damaged;

    bool refused() const { return !decryption_error.empty(); }

    // "{lead}; or these copies are damaged: {refused_copies} (`kivo verify`
    // checks every copy)".
    std::string refusal(const std::string& lead) const;
};

// Tries the password on the copies that exist, smallest first, until one
// opens, or `k_password_probe_tries` refused it. No copy to try is no refusal.
// When none opened, the repository's files below `source_root` (when given)
// that still hold what their records name may tell the password good anyway:
// sealed again with it, they give their copies but the damaged bytes.
PasswordProbe probe_password_copies(const std::vector<FileRecord>& records,
                                    const ArchiveLayout& layout, const std::string& password,
                                    const std::filesystem::path& source_root = {});

// The same for the previous session's records of a run, read one row at a
// time: a large session is never copied whole into full rows. The copies of
// the paths in `in_doubt` (when given) are not tried: known damaged or
// replaced, they would only be taken for a refusal. When they are all there
// is, their files (below `source_root`, when given) may still tell the
// password wrong.
PasswordProbe probe_password_copies(const PreviousRecords& records, const ArchiveLayout& layout,
                                    const std::string& password,
                                    const std::unordered_set<std::string>* in_doubt = nullptr,
                                    const std::filesystem::path& source_root = {});

// Success unless the copies refused the password; then the refusal led by
// the decryption error.
Status probe_password(const std::vector<FileRecord>& records, const ArchiveLayout& layout,
                      const std::string& password, const std::filesystem::path& source_root = {});

// What leads a run's refusal of a password: "Encryption password does not
// match the archived files of '{name}'".
std::string password_mismatch_lead(const std::string& repository_name);

// Tries `password` on the copies of the repository's latest session, as a run
// does before it relies on it, so a typed password can be checked before it
// is kept. Success also when there is no session or no copy to try. Errors:
// the refusal led by password_mismatch_lead (kind wrong_password), the
// catalog's read errors.
Status check_password_on_latest(const ArchiveFolder& archive, Catalog& catalog,
                                const Repository& repository, const std::string& password);

}  // namespace kivo
