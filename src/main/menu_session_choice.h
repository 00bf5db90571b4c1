// The menu's choice of a session (to restore, to list), newest first.
#pragma once

#include <optional>
#include <string>

#include "db/catalog.h"
#include "platform/result.h"
#include "terminal/prompter.h"

namespace kivo {

// "Session {id}  {local time with offset}  {files} files  {size}": one entry of the list.
std::string session_choice_text(const ArchiveSession& session);

// The session of `latest`'s repository to restore: `latest` when it is the
// only one (or the sessions cannot be listed); otherwise the one chosen from
// the list "Select session to restore (newest first)", nothing highlighted at
// first, ending with the cancel item. None when cancelled; an error only when the
// terminal failed.
Result<std::optional<ArchiveSession>> choose_session_to_restore(Catalog& catalog,
                                                                const ArchiveSession& latest,
                                                                Prompter& prompts);

// The same choice under another prompt ("Select session to list (newest first)").
Result<std::optional<ArchiveSession>> choose_session(Catalog& catalog, const ArchiveSession& latest,
                                                     const std::string& prompt, Prompter& prompts);

}  // namespace kivo
