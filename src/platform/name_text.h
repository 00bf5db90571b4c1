// File names as the relative path texts of the catalog, also names that are
// not Unicode: a Latin-1 name from an old zip on Linux, a name with an
// unpaired surrogate on Windows. The catalog holds valid UTF-8 only, so such a
// name is kept in a reversible encoding, the same on every platform:
//
//   The escape character is U+FDD0, a noncharacter (Unicode keeps it for a
//   program's internal use: no name a person types holds it). Each byte of an
//   invalid UTF-8 sequence, and each of the three bytes of U+FDD0 itself, is
//   written as U+FDD0 followed by the byte's two lowercase hexadecimal digits;
//   every other character stands as it is. So "caf\xe9.txt" (Latin-1) is
//   "caf" U+FDD0 "e9.txt", and a text is decoded by turning each U+FDD0 with
//   two lowercase hex digits of a byte of 80 to ff back into that byte.
//
// The raw bytes are the name as path_to_raw_text gives it: on POSIX the bytes
// of the name, on Windows UTF-8 with an unpaired surrogate in its three-byte
// form (so it is escaped as three bytes, and path_from_raw_text gives the
// surrogate back). Only bytes of 80 to ff are ever escaped: the ASCII bytes of
// a text (separators, '.', ':', NUL) are those of its name, so the guard of
// relative paths judges either alike. A valid UTF-8 name without U+FDD0 (every
// name of a catalog written before) is its own text. A U+FDD0 not followed by
// such digits, which no run writes, stands for itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo {

// The escape character U+FDD0 in UTF-8.
inline constexpr std::string_view k_name_escape = "\xEF\xB7\x90";

// The text of raw name bytes (a whole relative path or one name): valid UTF-8.
std::string name_to_text(std::string_view raw);

// The raw name bytes of a text name_to_text gave.
std::string name_from_text(std::string_view text);

// The path a relative path text names, with its exact bytes.
std::filesystem::path path_from_name_text(std::string_view text);

// The text of a path (relative, or a single name) as the catalog holds it.
std::string name_text_of(const std::filesystem::path& path);

// A relative path text as people read it: the name's bytes, with those that
// are not UTF-8 shown as "\xNN", as the warnings show names.
std::string shown_name_text(std::string_view text);

// A path as people read it, shown the same way.
std::string shown_path(const std::filesystem::path& path);

}  // namespace kivo
