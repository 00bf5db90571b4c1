// `ls`: the files one session of a repository holds, read from the catalog
// alone, optionally narrowed by patterns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/open_archive.h"
#include "archive/git_state.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

struct SessionFiles {
    ArchiveSession session;
    std::vector<FileRecord> files;  // in path order (bytewise)
    // What the session kept of its working trees (the summary: HEAD, branch,
    // counts), empty when it kept none.
    std::vector<GitTreeState> git;
};

// The records of session `session_id` (the newest when none) of `repository`
// that `patterns` (.kivo.ignore syntax; none: every record) choose, none when
// they choose nothing. Errors: those of chosen_session and PathSelection.
Result<SessionFiles> list_session_files(OpenArchive archive, const Repository& repository,
                                        std::optional<int64_t> session_id,
                                        const std::vector<std::string>& patterns);

// What a listing for people says when the patterns chose nothing: "No file
// in session {id} of '{name}' matches the given patterns"; none otherwise (a
// document lists no files instead).
std::optional<std::string> no_match_text(const Repository& repository, const SessionFiles& listed,
                                         const std::vector<std::string>& patterns);

}  // namespace kivo
