// The records of a repository's latest session, found by relative path. A
// large session is kept compact: every text in one buffer, the digest as its
// 32 bytes, and an open-addressing index of 32-bit slots, so a million
// records cost about a hundred bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_folder.h"
#include "crypto/primitives.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// The 32 bytes of a digest text of 64 lowercase hex digits; none for any
// other text (such a record's digest never equals a file's).
std::optional<Sha256Digest> digest_from_hex(std::string_view hex);

// One previous record, viewed in place; valid while its PreviousRecords lives.
struct PreviousRecord {
    size_t index = 0;  // in catalog order
    std::string_view relative_path;
    int64_t file_size = 0;
    int64_t mtime = 0;
    std::optional<Sha256Digest> digest;  // none: the record's text is not a digest
    std::optional<std::string_view> iv;
    std::optional<std::string_view> salt;
    std::optional<uint32_t> permissions;

    // The record's sha256_hash text, when it is a digest's.
    std::optional<std::string> sha256_hex() const;
};

class PreviousRecords {
  public:
    PreviousRecords() = default;
    PreviousRecords(const PreviousRecords&) = delete;
    PreviousRecords& operator=(const PreviousRecords&) = delete;

    // Makes room for about `records` records whose paths take `path_bytes`
    // at once: a large session read record by record never holds its old and
    // its grown storage side by side.
    void reserve(size_t records, size_t path_bytes);

    // Appends a record (catalog order); a later record of the same path
    // replaces the earlier one in lookups.
    void add(const FileRecord& record);

    // The record of `relative_text`, or none; of two records of one path the later.
    std::optional<PreviousRecord> find(std::string_view relative_text) const;

    // The record at `index` (below record_count()), in catalog order.
    PreviousRecord record(size_t index) const;

    // How many records were added.
    size_t record_count() const { return m_entries.size(); }

    // How many distinct paths the records name.
    size_t size() const { return m_distinct; }

    // The record at `index` as a full row (ids left 0), for the rare callers
    // that need one (the password check).
    FileRecord file_record(size_t index) const;

    // Forgets every record.
    void clear();

  private:
    static constexpr uint32_t k_absent = UINT32_MAX;
    static constexpr uint16_t k_no_permissions = UINT16_MAX;

    struct Entry {
        size_t begin = 0;  // of the path in m_texts; iv and salt follow it
        uint32_t path_length = 0;
        uint32_t iv_length = k_absent;
        uint32_t salt_length = k_absent;
        bool has_digest = false;
        uint16_t permissions = k_no_permissions;  // in the padding beside has_digest
        int64_t file_size = 0;
        int64_t mtime = 0;
        Sha256Digest digest{};
    };

    std::string_view path_of(const Entry& entry) const;
    // Where `text` (whose hash is `hash`) is, or the empty slot for it.
    size_t slot_of(std::string_view text, uint64_t hash) const;
    void grow_index(size_t slots);  // a power of two

    std::string m_texts;
    std::vector<Entry> m_entries;
    // The path's hash in the high half, so a probe rarely looks at a record
    // (and a growing index never hashes again); the record's index + 1 in the
    // low half, 0 for an empty slot.
    std::vector<uint64_t> m_slots;
    size_t m_distinct = 0;
};

// Adds the records of session `archive_id`; on failure (the errors of
// list_file_records) `into` is left empty.
Status read_session_records(Catalog& catalog, int64_t archive_id, PreviousRecords& into);

// The error of a run (or dry run) whose previous session cannot be read from
// the catalog of `archive`: the catalog is damaged, so it is named.
std::string previous_session_error(const ArchiveFolder& archive, const std::string& error);

}  // namespace kivo
