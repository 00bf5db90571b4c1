// The --json forms of `sessions`, `verify` and `run --dry-run`: the same data
// as their reports, as one JSON document on standard output (print_document).
// Ids are numbers, times ISO 8601 UTC, sizes bytes; what goes wrong with one
// repository is also said on standard error, as the reports say it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "app/password_lookup.h"
#include "db/catalog.h"
#include "main/json_writer.h"
#include "main/verify_report.h"
#include "platform/result.h"

namespace kivo {

// {"repositories": [{"name", "path", "one_way_sync", "encrypted", "sessions":
// [{"id", "time", "files", "size"}]}]}, sessions newest first. Error: the
// catalog's; nothing is printed then.
Status print_sessions_document(OpenArchive archive, const std::vector<Repository>& repositories);

// {"repositories": [{"name", "path", "error", "files": [{"path", "state",
// "size"}], "removals": [{"path", "size"}], "left_out": [{"path", "folder",
// "kind", "reason"}], "totals": {...}}]}. Returns the exit status of
// print_dry_run.
int print_dry_run_document(OpenArchive archive, const std::vector<Repository>& targets,
                           bool allow_empty);

// The --json form of a verify (verify_archive), built as each repository
// ends: {"ok", "repositories": [{"name", "path", "ok", "error", "session_id",
// "sessions", "checked", "records", "files", "size", "intact", "problems"}]}:
// "ok" only where every copy's content was read and holds ("checked" says
// "content" or "presence_and_size"); with every kept session ("session_id"
// the newest, "files" the distinct copies). Problems and failures are also
// said on standard error, as the text report says them.
class VerifyDocument : public VerifyListener {
  public:
    VerifyDocument();
    void starting(const Repository& repository) override;
    void ended(const RepositoryVerify& verified) override;
    // The document, closed with how far every repository held.
    std::string text(VerifyHeld held);

  private:
    JsonWriter m_json;
};

}  // namespace kivo
