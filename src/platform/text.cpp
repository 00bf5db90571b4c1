/*
 * Walks UTF-8 one sequence at a time, and builds checking, repair, escaping, UTF-16 conversion and
 * trimming on that single step. The local decode moves its position only past a valid character,
 * so a loop that carries on after a failure must advance the position itself or it would never
 * end. No state is kept between calls; results are new strings, except that trim returns a view
 * into its argument.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace kivo {

Utf8Char decode_utf8(std::string_view bytes) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, false};
    }
    // Stays 1 for a stray continuation byte or a lead of 0xF8 and up; as ASCII has already
    // returned, the later test for 1 rejects exactly these.
    size_t expected = 1;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        expected = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        expected = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        expected = 4, code = lead & 0x07, minimum = 0x10000;
    }
    size_t length = 1;
    // Stops before the first byte that is no continuation, leaving it for the next call: E2 41
    // gives length 1, and the 41 is then read as "A".
    while (length < expected && length < bytes.size() && (byte(length) & 0xC0) == 0x80) {
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (byte(length) & 0x3F);
        ++length;
    }
    if (length < expected) {
        // Truncated only if the bytes ran out: E2 82 at the end is, E2 41 is not.
        return {std::nullopt, length, length == bytes.size()};
    }
    // Checked after the whole form is read, so C0 80 (code 0, below 0x80) is one invalid sequence
    // of two bytes, not two of one.
    if (expected == 1 || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {std::nullopt, length, false};
    }
    return {code, length, false};
}

namespace {

// The code point at `pos`, advancing past it; none for an invalid sequence
// (then `pos` is left unchanged).
std::optional<char32_t> decode(std::string_view bytes, size_t& pos) {
    Utf8Char next = decode_utf8(bytes.substr(pos));
    if (next.code) {
        pos += next.length;
    }
    return next.code;
}

// An invalid sequence at `pos` becomes one U+FFFD, as most decoders do.
size_t invalid_length(std::string_view bytes, size_t pos) {
    return decode_utf8(bytes.substr(pos)).length;
}

bool is_white_space(char32_t c) {
    // Tests code points, not bytes; U+200B, just past the 0x2000 range, does not count as white
    // space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (!decode(bytes, pos)) {
            return false;
        }
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    // Only a starting size: one invalid byte grows to three.
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t start = pos;
        if (decode(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            out.append("\xEF\xBF\xBD");
            // The failed decode left `pos` at the start of the sequence, so the same bytes are
            // measured again here.
            pos += invalid_length(bytes, pos);
        }
    }
    return out;
}

namespace {

// Each byte of an invalid sequence as "\xNN", and with `controls` also each
// byte of a control character (C0, DEL, C1).
std::string escape_bytes(std::string_view bytes, bool controls) {
    static constexpr char k_hex_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    auto escape = [&](std::string_view run) {
        for (char c : run) {
            auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out += k_hex_digits[byte >> 4];
            out += k_hex_digits[byte & 0x0F];
        }
    };
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t start = pos;
        if (std::optional<char32_t> code = decode(bytes, pos)) {
            // C1 controls take two bytes in UTF-8, so U+0085 comes out as "\xc2\x85".
            const bool control = *code < 0x20 || (*code >= 0x7F && *code < 0xA0);
            if (controls && control) {
                escape(bytes.substr(start, pos - start));
            } else {
                out.append(bytes.substr(start, pos - start));
            }
            continue;
        }
        // One byte at a time: the next byte may start a valid sequence.
        escape(bytes.substr(pos++, 1));
    }
    return out;
}

}  // namespace

std::string escape_invalid_utf8(std::string_view bytes) {
    return escape_bytes(bytes, false);
}

std::string escape_unprintable(std::string_view bytes) {
    return escape_bytes(bytes, true);
}

std::filesystem::path path_from_text(std::string_view utf8) {
    // The char8_t string makes the path constructor read the bytes as UTF-8, whatever the
    // platform's narrow encoding is.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

// Encodes surrogates without complaint: 0xD800 becomes ED A0 80, which utf16_to_utf8 relies on for
// LoneSurrogate::keep.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The surrogate whose three-byte form (ED A0..BF 80..BF) starts at `pos`, if any.
std::optional<char16_t> surrogate_at(std::string_view bytes, size_t pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
    // `pos` must not exceed the size, or the subtraction wraps round. After ED, a second byte
    // below 0xA0 belongs to an ordinary character.
    if (bytes.size() - pos < 3 || byte(0) != 0xED || byte(1) < 0xA0 || byte(1) > 0xBF ||
        (byte(2) & 0xC0) != 0x80) {
        return std::nullopt;
    }
    // The lead ED supplies 0xD000: for ED A0 80 the middle byte adds 0x20 << 6 = 0x800, giving
    // 0xD800.
    return static_cast<char16_t>(0xD000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F));
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view units, LoneSurrogate lone) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            // Consumes the low half too, so the loop does not meet it again as a lone surrogate.
            char32_t low = units[++i];
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(out, lone == LoneSurrogate::keep ? unit : 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8, LoneSurrogate lone) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        std::optional<char32_t> code = decode(utf8, pos);
        // Must come before the replacement below, since decode reports a surrogate's three-byte
        // form as invalid like any other bad sequence.
        if (!code && lone == LoneSurrogate::keep) {
            if (std::optional<char16_t> unit = surrogate_at(utf8, pos)) {
                out += *unit;
                pos += 3;
                continue;
            }
        }
        if (!code) {
            out += u'\uFFFD';
            pos += invalid_length(utf8, pos);
        } else if (*code >= 0x10000) {
            // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose top bits 0x3D give D83D and
            // low ten bits 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((*code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((*code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(*code);
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    // From the first character that is not white space (an invalid sequence is
    // not) to the end of the last one.
    size_t begin = text.size();
    // Starting with `begin` at the size and `end` at 0 means "nothing kept yet"; for " a " they
    // finish as 1 and 2.
    size_t end = 0;
    for (size_t pos = 0; pos < text.size();) {
        Utf8Char next = decode_utf8(text.substr(pos));
        if (!next.code || !is_white_space(*next.code)) {
            begin = std::min(begin, pos);
            end = pos + next.length;
        }
        pos += next.length;
    }
    // Blank or empty text gives an empty view at the end of `text`. Either way the result is valid
    // only as long as the caller's bytes.
    return begin < end ? text.substr(begin, end - begin) : text.substr(text.size());
}

}  // namespace kivo
