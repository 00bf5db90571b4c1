// The sessions the catalog keeps for a repository, as the `sessions` command
// and the menu show them: the ids that restore and verify take.
#pragma once

#include <string>

#include "app/open_archive.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// "      ID  Time                          Files  Size": the headings of the columns
// of session_line, aligned with them.
std::string session_heading();

// "  {id}  {local time}  {files}  {size}", columns aligned for ids up to six
// digits; the time as display_time shows it.
std::string session_line(const ArchiveSession& session);

// Prints "Sessions of repository: {name} ({path})", then the headings and one
// line per session, newest first, or "  No archive history yet.". Error: the
// catalog's.
Status print_sessions(OpenArchive archive, const Repository& repository);

}  // namespace kivo
