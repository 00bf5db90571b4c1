/*
 * Writes and reads the two small TOML texts of an off-site copy, the archive marker and the
 * repository header, and derives the names, paths and sizes of stored objects. Each parser goes
 * through the same steps: TOML syntax, then the format number, then the fields, with hex fields
 * checked for length and digits. The functions share no state and touch neither disk nor remote;
 * callers move the texts and bytes themselves.
 */
#include "offsite/remote_layout.h"

#include <array>
#include <sstream>

#include <toml++/toml.h>

#include "crypto/encrypted_file.h"

namespace kivo {

namespace {

// Both writers spell this number out in their text as "format = 1", so a new value has to be
// changed there too or the parsers refuse what was just written.
constexpr int64_t k_format = 1;

// Streaming a toml::value quotes and escapes the text, so a quote or backslash in a machine name
// cannot break the line it stands in.
std::string toml_string(std::string_view text) {
    std::ostringstream out;
    out << toml::value<std::string>(std::string(text));
    return out.str();
}

Result<toml::table> parse_table(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& failure) {
        return error(std::string(failure.description()));
    }
}

// Uppercase digits are refused, as is any length other than `digits`.
bool is_hex(std::string_view text, size_t digits) {
    if (text.size() != digits) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string marker_text(const RemoteArchiveMarker& marker) {
    return "# A Kivo archive's off-site copy. One archive per location.\n"
           "format = 1\n"
           "archive_id = " +
           toml_string(marker.archive_id) + "\nmachine = " + toml_string(marker.machine) + "\n";
}

Result<RemoteArchiveMarker> parse_marker(std::string_view text) {
    auto failed = [](std::string_view problem) {
        return error("The off-site marker '" + std::string(k_remote_marker_name) +
                     "' cannot be read: " + std::string(problem));
    };
    Result<toml::table> table = parse_table(text);
    if (!table) {
        return failed(table.error());
    }
    // A missing format reads as 0, which is refused like any other unknown number.
    if ((*table)["format"].value_or(int64_t{0}) != k_format) {
        return failed("unknown format");
    }
    RemoteArchiveMarker marker;
    marker.archive_id = (*table)["archive_id"].value_or(std::string());
    marker.machine = (*table)["machine"].value_or(std::string());
    // A missing id has become an empty string and fails here; a missing machine name is accepted
    // as empty.
    if (!is_hex(marker.archive_id, 32)) {
        return failed("no archive id");
    }
    return marker;
}

std::string repository_header_text(const RemoteRepositoryHeader& header) {
    std::string text = "format = 1\nencrypted = ";
    text += header.encrypted ? "true\n" : "false\n";
    if (header.encrypted) {
        text += "name_salt = " + toml_string(header.name_salt) + "\n";
    }
    return text;
}

Result<RemoteRepositoryHeader> parse_repository_header(std::string_view text,
                                                       std::string_view name) {
    auto failed = [&](std::string_view problem) {
        return error("The off-site header of '" + std::string(name) +
                     "' cannot be read: " + std::string(problem));
    };
    Result<toml::table> table = parse_table(text);
    if (!table) {
        return failed(table.error());
    }
    if ((*table)["format"].value_or(int64_t{0}) != k_format) {
        return failed("unknown format");
    }
    RemoteRepositoryHeader header;
    header.encrypted = (*table)["encrypted"].value_or(false);
    if (header.encrypted) {
        header.name_salt = (*table)["name_salt"].value_or(std::string());
        if (!is_hex(header.name_salt, 32)) {
            return failed("no name salt");
        }
    }
    return header;
}

std::string remote_repository_path(std::string_view name, std::string_view part) {
    return std::string(name) + "/" + std::string(part);
}

std::string remote_catalog_name(bool encrypted) {
    return std::string(encrypted ? k_remote_encrypted_catalog : k_remote_plain_catalog);
}

std::string remote_object_name(const FileRecord& record, const std::optional<AesKey>& naming_key) {
    if (!naming_key) {
        return record.sha256_hash;
    }
    // Every encrypted object's name depends on this exact text: salt "ab" and iv "cd" give
    // "copy:ab:cd". Changing it would rename objects already uploaded.
    const std::string copy_identity =
        "copy:" + record.salt.value_or(std::string()) + ":" + record.iv.value_or(std::string());
    return to_hex(hmac_sha256(*naming_key, copy_identity));
}

std::string remote_object_path(const std::string& name) {
    return name.substr(0, 2) + "/" + name;
}

uint64_t stored_copy_size(const FileRecord& record, bool encrypted) {
    const auto plain = static_cast<uint64_t>(record.file_size);
    return encrypted ? plain + k_encrypted_file_overhead : plain;
}

// The 16 bytes make the 32 digits parse_marker insists on, so the two lengths must change
// together.
Result<std::string> new_archive_id() {
    std::array<uint8_t, 16> bytes{};
    KIVO_TRY(random_bytes(bytes.data(), bytes.size()));
    return to_hex(bytes);
}

}  // namespace kivo
