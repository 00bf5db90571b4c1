// The repository name rule's refusal as a person reads it, written out here so
// that tests never take their expected text from the rule's own code.
#pragma once

#include <string>

namespace kivo::test {

inline constexpr char k_name_rule[] =
    "a name must be a single plain folder name (not empty, not '.' or '..', without '/', '\\', "
    "':', '<', '>', '\"', '|', '?', '*' or control characters, not ending in '.' or ' ', not a "
    "Windows device name such as CON, NUL, COM1 or LPT1 with or without an extension, not a name "
    "the archive folder uses itself: kivo.db and its -journal, -wal and -shm files, kivo.lock, "
    "or a name starting with '.tmp_kivo_backup_' or '.kivo-tmp-') that differs from every "
    "registered name also in letter case";

// The refusal of `name`.
inline std::string name_refusal(const std::string& name) {
    return "Invalid repository name '" + name + "': " + k_name_rule;
}

}  // namespace kivo::test
