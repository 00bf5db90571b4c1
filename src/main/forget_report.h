// The words of `kivo forget`: one line per session with what kept it, the
// closing line, its --json document, and the line a run adds when the
// repository's keep rules dropped sessions.
#pragma once

#include <string>

#include "app/forget_repository.h"

namespace kivo {

// The text `kivo forget` prints on standard output.
std::string forget_text(const Repository& repository, const ForgetReport& report);

// The --json document of `kivo forget` (`dry_run`: --dry-run was given), with a
// final line break.
std::string forget_json(const Repository& repository, const ForgetReport& report, bool dry_run);

// "  Forgot 2 sessions by the keep rules, freed 1.2 MiB": after a run.
std::string kept_by_rules_line(const ForgetResult& result);

}  // namespace kivo
