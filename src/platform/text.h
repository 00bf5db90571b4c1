// Text and path conversions. Program texts are UTF-8; paths are converted at
// this seam so that file names outside Unicode become U+FFFD in texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// One character read from the start of UTF-8 bytes.
struct Utf8Char {
    // None for an invalid sequence: a stray continuation byte, a byte that
    // starts nothing, an overlong form, a surrogate, beyond U+10FFFF, or cut
    // short by another byte or by the end.
    std::optional<char32_t> code;
    // The bytes it takes: the whole character; for an invalid sequence the
    // lead byte and the continuation bytes its form announces that follow it
    // (at least one byte), so that each invalid sequence counts once.
    size_t length = 0;
    // The bytes end inside a sequence whose bytes so far fit its form: with
    // more bytes it may still become a character (code is none meanwhile).
    bool truncated = false;
};

// The first character of `bytes`, which are not empty. The one UTF-8 decoder
// of the program: conversions, trimming, the name rule, the terminal's key
// reader and the prompts' editing and widths all step through text with it.
Utf8Char decode_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with each byte of an invalid sequence shown as "\xNN"
// (lowercase hex), for messages that must tell such names apart.
std::string escape_invalid_utf8(std::string_view bytes);

// The same, and each byte of a control character (C0, DEL, C1: a line feed,
// an escape sequence's ESC) too: text from a file name or a file that can be
// printed for people without starting a line or reaching the terminal as a
// command. JSON documents keep the text as it is.
std::string escape_unprintable(std::string_view bytes);

// A path as UTF-8 text (lossy: parts that are not Unicode become U+FFFD).
std::string path_to_text(const std::filesystem::path& path);

// A path as UTF-8 where it is Unicode, with nothing replaced: on POSIX the name
// bytes as they are; on Windows an unpaired surrogate in its three-byte form,
// which is not valid UTF-8. So is_valid_utf8 of it tells whether the path
// survives a round trip through text, and escape_invalid_utf8 can show it.
std::string path_to_raw_text(const std::filesystem::path& path);

// A path from UTF-8 text.
std::filesystem::path path_from_text(std::string_view utf8);

// The path path_to_raw_text gave: on POSIX the bytes as they are; on Windows
// UTF-8 in which the three-byte form of an unpaired surrogate is that
// surrogate again, so a name Windows holds comes back exactly.
std::filesystem::path path_from_raw_text(std::string_view raw);

// What becomes of a surrogate without its partner, which Windows file names may
// hold: U+FFFD (as Windows' own conversion does when it is not told to refuse
// it), or its own three bytes (not valid UTF-8, so that is_valid_utf8 tells
// that the name does not round-trip).
enum class LoneSurrogate { replace, keep };

// UTF-16 code units (a Windows file name) as UTF-8.
std::string utf16_to_utf8(std::u16string_view units, LoneSurrogate lone = LoneSurrogate::replace);

// UTF-8 as UTF-16; each invalid sequence becomes one U+FFFD, as to_valid_utf8,
// except that with LoneSurrogate::keep the three-byte form of a surrogate
// becomes that surrogate (the inverse of utf16_to_utf8 with keep).
std::u16string utf8_to_utf16(std::string_view utf8, LoneSurrogate lone = LoneSurrogate::replace);

// Text with surrounding Unicode white space removed.
std::string_view trim(std::string_view text);

}  // namespace kivo
