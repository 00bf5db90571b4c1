/*
 * Packs the rows of a session into three flat stores and rebuilds them on request.
 * PreviousRecords::add appends the path, iv and salt to one text buffer, the fixed-size values to
 * an entry list, and points a hash slot at the new entry; find goes from slot to entry, and record
 * turns the entry back into views of the buffer. The order of the texts and the index + 1 kept in
 * a slot are conventions shared by the writing and the reading side, so both must change together.
 */
#include "archive/previous_records.h"

#include <array>
#include <functional>

#include "db/catalog_ops.h"
#include "platform/text.h"

namespace kivo {

namespace {

// The value of each lowercase hex digit, -1 for every other byte: a digest
// is converted for every file of a run, so without a branch per digit.
// Wider than a byte: the table's -1 reads as a number, never as a character.
constexpr std::array<int16_t, 256> k_hex_values = [] {
    std::array<int16_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) {
        values['0' + i] = static_cast<int16_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<int16_t>(10 + i);
    }
    return values;
}();

constexpr uint64_t k_index_mask = 0xFFFFFFFFu;
constexpr size_t k_first_slots = 1024;

// Clears the low half, where add puts the record's index + 1; slots can then be compared with a
// hash by their high halves alone.
uint64_t hash_of(std::string_view text) {
    return std::hash<std::string_view>{}(text) & ~k_index_mask;
}

// UINT32_MAX is the entry's k_absent. A length of 0 is a present but empty text, which stays
// distinct from an absent one.
std::optional<std::string_view> view_of(const std::string& texts, size_t begin, uint32_t length) {
    if (length == UINT32_MAX) {
        return std::nullopt;
    }
    return std::string_view(texts).substr(begin, length);
}

}  // namespace

std::optional<Sha256Digest> digest_from_hex(std::string_view hex) {
    Sha256Digest digest;
    if (hex.size() != digest.size() * 2) {
        return std::nullopt;
    }
    // The table's -1 has its sign bit set, and or-ing keeps that bit, so one bad digit anywhere
    // leaves `invalid` negative. The bytes computed from it are dropped with the digest.
    int invalid = 0;
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = k_hex_values[static_cast<unsigned char>(hex[2 * i])];
        const int low = k_hex_values[static_cast<unsigned char>(hex[2 * i + 1])];
        invalid |= high | low;
        digest[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (invalid < 0) {
        return std::nullopt;
    }
    return digest;
}

std::optional<std::string> PreviousRecord::sha256_hex() const {
    if (!digest) {
        return std::nullopt;
    }
    return to_hex(*digest);
}

std::string_view PreviousRecords::path_of(const Entry& entry) const {
    return std::string_view(m_texts).substr(entry.begin, entry.path_length);
}

// Linear probing from the high half of the hash: with 1024 slots, a high half of 5000 starts at
// 5000 & 1023 = 904, then tries 905, and wraps from 1023 to 0. The table must not be empty and
// must keep a free slot, or the search for a missing path would not end.
size_t PreviousRecords::slot_of(std::string_view text, uint64_t hash) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = (hash >> 32) & mask;; slot = (slot + 1) & mask) {
        const uint64_t held = m_slots[slot];
        if (held == 0 || ((held & ~k_index_mask) == hash &&
                          path_of(m_entries[(held & k_index_mask) - 1]) == text)) {
            return slot;
        }
    }
}

// A slot's position depends on the mask, so every held value is placed anew, using the hash bits
// it carries. `slots` must be a power of two and exceed the number of distinct paths.
void PreviousRecords::grow_index(size_t slots) {
    std::vector<uint64_t> old = std::move(m_slots);
    m_slots.assign(slots, 0);
    const size_t mask = m_slots.size() - 1;
    for (uint64_t held : old) {
        if (held == 0) {
            continue;
        }
        // The paths are distinct: the first empty slot is the place.
        size_t slot = (held >> 32) & mask;
        while (m_slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        m_slots[slot] = held;
    }
}

void PreviousRecords::reserve(size_t records, size_t path_bytes) {
    m_entries.reserve(records);
    m_texts.reserve(path_bytes);
    // Doubles until the table is at most half full: 3000 records need 6000 slots and get 8192, so
    // adding them causes no further growth. A table that is already larger is kept.
    size_t slots = k_first_slots;
    while (slots < records * 2) {
        slots *= 2;
    }
    if (slots > m_slots.size()) {
        grow_index(slots);
    }
}

void PreviousRecords::add(const FileRecord& record) {
    Entry entry;
    entry.begin = m_texts.size();
    entry.path_length = static_cast<uint32_t>(record.relative_path.size());
    m_texts += record.relative_path;
    if (record.iv) {
        entry.iv_length = static_cast<uint32_t>(record.iv->size());
        m_texts += *record.iv;
    }
    if (record.salt) {
        entry.salt_length = static_cast<uint32_t>(record.salt->size());
        m_texts += *record.salt;
    }
    if (std::optional<Sha256Digest> digest = digest_from_hex(record.sha256_hash)) {
        entry.has_digest = true;
        entry.digest = *digest;
    }
    if (record.permissions) {
        // The mask leaves at most 4095, so no stored mode can be mistaken for k_no_permissions.
        entry.permissions = static_cast<uint16_t>(*record.permissions & 07777);
    }
    entry.file_size = record.file_size;
    entry.mtime = record.mtime;
    m_entries.push_back(entry);

    // At most half full, so a probe ends soon.
    if ((m_distinct + 1) * 2 > m_slots.size()) {
        // With 1024 slots, 512 distinct paths fit; the next add doubles the table. Growth comes
        // before slot_of, because it moves the slots.
        grow_index(m_slots.empty() ? k_first_slots : m_slots.size() * 2);
    }
    const uint64_t hash = hash_of(record.relative_path);
    const size_t slot = slot_of(record.relative_path, hash);
    if (m_slots[slot] == 0) {
        ++m_distinct;
    }
    // The entry is already appended, so the entry count is its index + 1 and never 0. For a
    // repeated path this overwrites the slot: the earlier entry stays reachable by index, but no
    // longer by find.
    m_slots[slot] = hash | static_cast<uint64_t>(m_entries.size());
}

PreviousRecord PreviousRecords::record(size_t index) const {
    const Entry& entry = m_entries[index];
    PreviousRecord view;
    view.index = index;
    view.relative_path = path_of(entry);
    view.file_size = entry.file_size;
    view.mtime = entry.mtime;
    if (entry.permissions != k_no_permissions) {
        view.permissions = entry.permissions;
    }
    if (entry.has_digest) {
        view.digest = entry.digest;
    }
    // Walks the texts in the order add wrote them: a path of 12 bytes at 100 puts the iv at 112,
    // and an iv of 24 bytes puts the salt at 136. An absent iv takes no room. The views point into
    // m_texts, which a later add may move.
    size_t next = entry.begin + entry.path_length;
    view.iv = view_of(m_texts, next, entry.iv_length);
    next += view.iv ? view.iv->size() : 0;
    view.salt = view_of(m_texts, next, entry.salt_length);
    return view;
}

std::optional<PreviousRecord> PreviousRecords::find(std::string_view relative_text) const {
    // slot_of cannot probe an empty table, which is the state before the first add or reserve and
    // after clear.
    if (m_slots.empty()) {
        return std::nullopt;
    }
    const uint64_t held = m_slots[slot_of(relative_text, hash_of(relative_text))];
    if (held == 0) {
        return std::nullopt;
    }
    return record((held & k_index_mask) - 1);
}

FileRecord PreviousRecords::file_record(size_t index) const {
    const PreviousRecord view = record(index);
    FileRecord full;
    full.relative_path = std::string(view.relative_path);
    full.file_size = view.file_size;
    full.mtime = view.mtime;
    // A hash text that was not a digest was not kept, so it comes back empty here.
    full.sha256_hash = view.sha256_hex().value_or(std::string());
    if (view.iv) {
        full.iv = std::string(*view.iv);
    }
    if (view.salt) {
        full.salt = std::string(*view.salt);
    }
    if (view.permissions) {
        full.permissions = view.permissions;
    }
    return full;
}

void PreviousRecords::clear() {
    // Assigning new vectors gives back the storage of the old ones, which their own clear() would
    // keep.
    m_texts = std::string();
    m_entries = std::vector<Entry>();
    m_slots = std::vector<uint64_t>();
    m_distinct = 0;
}

std::string previous_session_error(const ArchiveFolder& archive, const std::string& error) {
    return "Failed to read the previous session from the catalog '" +
           path_to_text(archive.catalog_path()) + "': " + error;
}

Status read_session_records(Catalog& catalog, int64_t archive_id, PreviousRecords& into) {
    Status read = visit_file_records(catalog, archive_id,
                                     [&](const FileRecord& record) { into.add(record); });
    // A read can fail after some rows were added; a partial session would make the remaining paths
    // look new. Whatever `into` held before the call goes too.
    if (!read) {
        into.clear();
    }
    return read;
}

}  // namespace kivo
