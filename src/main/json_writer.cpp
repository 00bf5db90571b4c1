#include "main/json_writer.h"

#include <chrono>
#include <cstdio>

#include "platform/text.h"

namespace kivo {

JsonWriter& JsonWriter::begin_object() {
    before_value();
    m_out += '{';
    m_filled.push_back(false);
    return *this;
}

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

std::string JsonWriter::text() const {
    return m_filled.empty() ? m_out + '\n' : m_out;
}

void JsonWriter::before_value() {
    // A value right after its key takes no comma; a key or an element does.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (!m_filled.empty()) {
        if (m_filled.back()) {
            m_out += ',';
        }
        m_filled.back() = true;
    }
}

std::string json_string(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::string out = "\"";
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

namespace {

// The decimal number of `count` digits at `at`, or none.
std::optional<int> digits_at(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int number = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

}  // namespace

std::optional<std::string> catalog_timestamp_as_utc(std::string_view timestamp) {
    // "YYYY-MM-DDTHH:MM:SS", then an optional fraction, then "Z" or "+hh:mm".
    const auto year = digits_at(timestamp, 0, 4);
    const auto month = digits_at(timestamp, 5, 2);
    const auto day = digits_at(timestamp, 8, 2);
    const auto hour = digits_at(timestamp, 11, 2);
    const auto minute = digits_at(timestamp, 14, 2);
    const auto second = digits_at(timestamp, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || timestamp[4] != '-' ||
        timestamp[7] != '-' || (timestamp[10] != 'T' && timestamp[10] != ' ') ||
        timestamp[13] != ':' || timestamp[16] != ':') {
        return std::nullopt;
    }
    size_t at = 19;
    if (at < timestamp.size() && timestamp[at] == '.') {
        ++at;
        while (at < timestamp.size() && timestamp[at] >= '0' && timestamp[at] <= '9') {
            ++at;
        }
    }
    int offset_seconds = 0;
    if (at + 1 == timestamp.size() && (timestamp[at] == 'Z' || timestamp[at] == 'z')) {
        offset_seconds = 0;
    } else if (at + 6 == timestamp.size() && (timestamp[at] == '+' || timestamp[at] == '-') &&
               timestamp[at + 3] == ':') {
        const auto offset_hours = digits_at(timestamp, at + 1, 2);
        const auto offset_minutes = digits_at(timestamp, at + 4, 2);
        if (!offset_hours || !offset_minutes) {
            return std::nullopt;
        }
        offset_seconds = (*offset_hours * 60 + *offset_minutes) * 60;
        if (timestamp[at] == '-') {
            offset_seconds = -offset_seconds;
        }
    } else {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                              std::chrono::day(*day)};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    const int64_t local_seconds =
        sys_days(date).time_since_epoch() / seconds(1) + (*hour * 60 + *minute) * 60 + *second;
    return iso8601_utc(local_seconds - offset_seconds);
}

}  // namespace kivo
