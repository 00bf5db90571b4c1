/*
 * Builds JSON text by appending to one string, and formats strings and times for it. Commas are
 * settled in before_value, which each key, value and opening bracket passes through first; it
 * works from a stack with one flag per open object or array, telling whether that level already
 * holds something, and from a mark set after a key. Nesting isn't checked, so callers must pair
 * each begin with its end and follow each key with a value.
 */
#include "main/json_writer.h"

#include <chrono>
#include <cstdio>

#include "db/timestamp.h"
#include "platform/text.h"

namespace kivo {

// before_value has to run ahead of the push, because the comma belongs to the enclosing level and
// not to the new one.
JsonWriter& JsonWriter::begin_object() {
    before_value();
    m_out += '{';
    m_filled.push_back(false);
    return *this;
}

// Needs an open level: popping an empty stack is undefined behaviour.
JsonWriter& JsonWriter::end_object() {
    m_filled.pop_back();
    m_out += '}';
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    m_out += '[';
    m_filled.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    m_filled.pop_back();
    m_out += ']';
    return *this;
}

// The mark is set last, since before_value would otherwise take it for the key's own and clear it.
// For a second member it writes the comma ahead of the key, and the value then adds none.
JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    m_out += json_string(name);
    m_out += ':';
    m_after_key = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    before_value();
    m_out += json_string(text);
    return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
    before_value();
    m_out += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(uint64_t number) {
    before_value();
    m_out += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    before_value();
    m_out += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    m_out += "null";
    return *this;
}

// The final line break is added only when every level is closed, so text taken midway ends without
// one.
std::string JsonWriter::text() const {
    return m_filled.empty() ? m_out + '\n' : m_out;
}

void JsonWriter::before_value() {
    // A value right after its key takes no comma; a key or an element does.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // In [1,2] the first element finds the flag false, writes no comma and sets it; the second
    // finds it true and writes one. Outside any level there is nothing to separate.
    if (!m_filled.empty()) {
        if (m_filled.back()) {
            m_out += ',';
        }
        m_filled.back() = true;
    }
}

// Invalid input is repaired first, as JSON text must be valid UTF-8; the multi-byte characters can
// then be copied byte by byte.
std::string json_string(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::string out = "\"";
    // The bytes must be unsigned: as signed chars, those from 0x80 up would be negative and fall
    // under the control character test below.
    for (unsigned char c : valid) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string iso8601_utc(int64_t unix_seconds) {
    using namespace std::chrono;
    const sys_seconds instant{seconds(unix_seconds)};
    // floor rounds towards the past, which keeps the time of day positive before 1970: -1 gives
    // 1969-12-31T23:59:59Z. After it, 90061 is day 1 plus 3661 seconds, so 1970-01-02T01:01:01Z.
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{instant - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

// A timestamp that can't be read gives an empty optional, not a made-up time.
std::optional<std::string> catalog_timestamp_as_utc(std::string_view timestamp) {
    const std::optional<int64_t> seconds = catalog_timestamp_seconds(timestamp);
    if (!seconds) {
        return std::nullopt;
    }
    return iso8601_utc(*seconds);
}

}  // namespace kivo
