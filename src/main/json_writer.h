// The one JSON document a command prints with --json: objects, arrays and
// scalars written in order into a string, commas and escaping handled here.
// Keys and string values are UTF-8; an invalid sequence becomes U+FFFD so that
// the document always parses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class JsonWriter {
  public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();

    // The name of the next member; only inside an object.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(int64_t number);
    JsonWriter& value(uint64_t number);
    JsonWriter& value(int number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(bool flag);
    JsonWriter& null();

    // key(name) then value(v), for the common member.
    template <typename T>
    JsonWriter& member(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }
    // A member that is null when the value is absent.
    template <typename T>
    JsonWriter& member(std::string_view name, const std::optional<T>& v) {
        key(name);
        return v ? value(*v) : null();
    }

    // The document so far, with a final line break once every object and array
    // is closed.
    std::string text() const;

  private:
    void before_value();

    std::string m_out;
    // Per open container: whether it holds a member or element already.
    std::vector<bool> m_filled;
    bool m_after_key = false;
};

// `text` as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

// Whole seconds since 1970 as ISO 8601 UTC, "2024-03-01T13:05:09Z".
std::string iso8601_utc(int64_t unix_seconds);

// A catalog timestamp (RFC 3339 with a numeric offset or Z, fraction allowed)
// as ISO 8601 UTC to the second; none when the text is not of that form.
std::optional<std::string> catalog_timestamp_as_utc(std::string_view timestamp);

}  // namespace kivo
