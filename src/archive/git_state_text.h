// The git state of one session as text, the form it is stored in: a first
// line "kivo-git-state 1", then one line per field, "key<TAB>value[<TAB>value]",
// each value with '%', TAB, CR and LF written as %25, %09, %0D and %0A. A
// "tree" line opens each working tree's fields; unknown keys are passed over,
// so a later version may add fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/git_state.h"
#include "platform/result.h"

namespace kivo {

std::string git_state_to_text(const std::vector<GitTreeState>& trees);

// Error: "Unreadable git state: {what}" for a text that is not of this form.
Result<std::vector<GitTreeState>> git_state_from_text(std::string_view text);

// The stored files the trees name (patches and bundles), each once.
std::vector<std::string> stored_ids_of(const std::vector<GitTreeState>& trees);

}  // namespace kivo
