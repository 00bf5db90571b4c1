// The sessions the catalog keeps for a repository, as the `sessions` command
// and the menu show them: the ids that restore and verify take.
#pragma once

#include <string>

#include "app/open_archive.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// "  {id}  {local time}  {files} files  {size}", columns aligned for ids up to
// six digits.
std::string session_line(const ArchiveSession& session);

// "YYYY-MM-DD HH:MM:SS" of a catalog timestamp (the local time it was
// recorded in); the text unchanged when it is not a catalog timestamp.
std::string session_time(const std::string& timestamp);

// Prints "Sessions of repository: {name} ({path})", then one line per session,
// newest first, or "  No archive history yet.". Error: the catalog's.
Status print_sessions(OpenArchive archive, const Repository& repository);

}  // namespace kivo
