// What an off-site copy looks like on the remote, below the location the
// person chose:
//
//   kivo-archive.toml                   which archive this is (its id) and
//                                       the machine it came from
//   {name}/repository.toml              the repository: encrypted or not, and
//                                       for an encrypted one the salt of the
//                                       key its objects are named with
//   {name}/catalog.db                   plain: the repository's catalog, a
//                                       SQLite file of kivo.db's schema with
//                                       that repository's rows alone
//   {name}/catalog.kivo                 encrypted: the same in the encrypted
//                                       file format, under its password
//   {name}/catalog.*.partial            a catalog on its way in
//   {name}/git-state.txt                plain: which object holds each session's
//                                       git state and each of its patches and
//                                       bundles (offsite_git_state.h); sent just
//                                       before the catalog
//   {name}/git-state.kivo               encrypted: the same, encrypted
//   {name}/data/{xy}/{object}           one stored copy ({xy}: the first two
//                                       hex digits of its name): plain, named by the
//                                       SHA-256 of its content; encrypted,
//                                       by an HMAC-SHA-256 keyed by the
//                                       repository's password
//
// Objects never change once written, and the catalog is moved into place
// last, so the catalog on the remote only ever names objects that are there:
// a copy stopped at any point leaves the remote as restorable as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/primitives.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

inline constexpr std::string_view k_remote_marker_name = "kivo-archive.toml";
inline constexpr std::string_view k_remote_repository_header = "repository.toml";
inline constexpr std::string_view k_remote_plain_catalog = "catalog.db";
inline constexpr std::string_view k_remote_encrypted_catalog = "catalog.kivo";
inline constexpr std::string_view k_remote_partial_suffix = ".partial";
inline constexpr std::string_view k_remote_data_folder = "data";

// The archive a remote location belongs to.
struct RemoteArchiveMarker {
    std::string archive_id;  // 32 lowercase hex digits
    std::string machine;     // the host name of the machine the copy came from
};

std::string marker_text(const RemoteArchiveMarker& marker);
// Error: "The off-site marker '{name}' cannot be read: {problem}".
Result<RemoteArchiveMarker> parse_marker(std::string_view text);

// One repository on the remote.
struct RemoteRepositoryHeader {
    bool encrypted = false;
    std::string name_salt;  // encrypted: 32 hex digits, the salt of the naming key
};

std::string repository_header_text(const RemoteRepositoryHeader& header);
// Error: "The off-site header of '{name}' cannot be read: {problem}".
Result<RemoteRepositoryHeader> parse_repository_header(std::string_view text,
                                                       std::string_view name);

// The remote paths of a repository's parts, relative to the location.
std::string remote_repository_path(std::string_view name, std::string_view part);
std::string remote_catalog_name(bool encrypted);

// The name of the object that holds a record's stored copy: its content's
// SHA-256 (plain), or HMAC-SHA-256 under `naming_key` of the copy's own salt
// and nonce (encrypted), which only the password's holder can compute.
std::string remote_object_name(const FileRecord& record, const std::optional<AesKey>& naming_key);

// Where an object lies below the data folder: "{first two digits}/{name}",
// so that no folder holds more than a 256th of them.
std::string remote_object_path(const std::string& name);

// The size of a record's stored copy, and so of its object.
uint64_t stored_copy_size(const FileRecord& record, bool encrypted);

// A fresh archive id: 16 random bytes in hex. Error: the generator's.
Result<std::string> new_archive_id();

}  // namespace kivo
