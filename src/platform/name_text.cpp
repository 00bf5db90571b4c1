/*
 * Converts raw name bytes to a UTF-8 text and back, and renders names for display. Encoding walks
 * the name one decoded character at a time and escapes byte by byte; decoding searches for the
 * escape character and accepts only the form the encoder writes. The path functions wrap this pair
 * around the raw-text conversions.
 */
#include "platform/name_text.h"

#include <algorithm>
#include <optional>

#include "platform/text.h"

namespace kivo {

namespace {

constexpr char k_hex_digits[] = "0123456789abcdef";

// Most names are ASCII: their text is the name itself.
bool is_ascii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Byte 0xE9 splits into 14 and 9, so it adds the escape character and then "e9".
void append_escaped(std::string& out, unsigned char byte) {
    out.append(k_name_escape);
    out += k_hex_digits[byte >> 4];
    out += k_hex_digits[byte & 0x0F];
}

std::optional<unsigned> hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    // Uppercase digits are refused because append_escaped writes only lowercase ones.
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return std::nullopt;
}

// The byte an escape at the start of `text` stands for: two lowercase hex
// digits after the escape character, of a byte that is not ASCII.
std::optional<char> escaped_byte(std::string_view text) {
    // The length check keeps both digit reads below inside the text.
    if (text.size() < k_name_escape.size() + 2 || !text.starts_with(k_name_escape)) {
        return std::nullopt;
    }
    std::optional<unsigned> high = hex_value(text[k_name_escape.size()]);
    std::optional<unsigned> low = hex_value(text[k_name_escape.size() + 1]);
    // A high digit below 8 would give an ASCII byte: "2f" after the escape stays text instead of
    // decoding to a separator.
    if (!high || !low || *high < 8) {
        return std::nullopt;
    }
    return static_cast<char>((*high << 4) | *low);
}

}  // namespace

std::string name_to_text(std::string_view raw) {
    if (is_ascii(raw)) {
        return std::string(raw);
    }
    std::string out;
    out.reserve(raw.size() + 8);
    size_t pos = 0;
    while (pos < raw.size()) {
        const Utf8Char next = decode_utf8(raw.substr(pos));
        const std::string_view bytes = raw.substr(pos, next.length);
        // The escape character is valid UTF-8 but must be escaped too, or a raw name holding it
        // before "e9" would decode to a different name.
        if (next.code && bytes != k_name_escape) {
            out.append(bytes);
        } else {
            // An invalid sequence's bytes and the escape's own are all 80 or above.
            for (char byte : bytes) {
                append_escaped(out, static_cast<unsigned char>(byte));
            }
        }
        pos += next.length;
    }
    return out;
}

std::string name_from_text(std::string_view text) {
    size_t at = text.find(k_name_escape);
    if (at == std::string_view::npos) {
        return std::string(text);
    }
    std::string out(text.substr(0, at));
    while (at < text.size()) {
        if (std::optional<char> byte = escaped_byte(text.substr(at))) {
            out += *byte;
            at += k_name_escape.size() + 2;
            continue;
        }
        // No escape starts here, so one byte is copied and the search resumes at the next.
        out += text[at++];
    }
    return out;
}

std::filesystem::path path_from_name_text(std::string_view text) {
    return path_from_raw_text(name_from_text(text));
}

std::string name_text_of(const std::filesystem::path& path) {
    return name_to_text(path_to_raw_text(path));
}

std::string shown_name_text(std::string_view text) {
    return escape_unprintable(name_from_text(text));
}

std::string shown_path(const std::filesystem::path& path) {
    return escape_unprintable(path_to_raw_text(path));
}

}  // namespace kivo
