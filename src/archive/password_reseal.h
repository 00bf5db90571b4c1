// Whether a password is the one an encrypted copy was sealed with, told from
// the repository's own file when the copy no longer opens: while the file
// still holds the bytes its record names, sealing them again with that
// password and the copy's salt and nonce gives the copy's own bytes, but
// those that were damaged; any other password gives bytes that agree with
// the copy by chance, one in 256.
#pragma once

#include <filesystem>
#include <string>

#include "archive/archive_layout.h"
#include "db/catalog.h"

namespace kivo {

enum class Reseal {
    agrees,     // the password sealed this copy
    disagrees,  // the file is as recorded, but the password did not seal it
    unknown,    // the file changed or went, or too little of the copy is left
};

// Compares the sealed bytes (ciphertext and tag) that the copy at `copy` still
// has with those `password` gives the source file at `source`, under the
// copy's salt and nonce and, where they differ (a damaged header), the
// record's: they agree when more than half of at least 16 compared bytes are
// equal.
Reseal reseal_against_copy(const FileRecord& record, const std::filesystem::path& source,
                           const ArchiveLayout& layout, const std::filesystem::path& copy,
                           const std::string& password);

}  // namespace kivo
