// The status report, as text (one block per repository) and as JSON.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/repository_status.h"
#include "main/git_state_report.h"
#include "main/json_writer.h"
#include "main/repository_ops.h"
#include "main/time_text.h"
#include "main/usable_repositories.h"
#include "platform/console_colour.h"
#include "platform/text.h"
#include "terminal/prompt_screen.h"

namespace kivo {

namespace {

// A heading in bold cyan, or plain.
std::string heading(std::string_view text, ReportColour colour) {
    if (colour == ReportColour::Off) {
        return std::string(text);
    }
    // The reset code at the end keeps the bold cyan from running on into the text that follows.
    return "\x1b[1;36m" + std::string(text) + "\x1b[0m";
}

// Pads the label to 11 characters, the length of "Last Backup", so the colons line up: "Mode" gets
// seven spaces. A longer label such as "Git (libs/core)" keeps its whole text, since the max stops
// resize from cutting it, and its colon moves right.
void print_line(std::ostream& out, std::string_view label, std::string_view value) {
    std::string padded(label);
    padded.resize(std::max<size_t>(padded.size(), 11), ' ');
    out << "  " << padded << ": " << value << "\n";
}

void print_block(std::ostream& out, const RepositoryStatus& status, ReportColour colour) {
    const Repository& repository = status.repository;
    // Escaped as every report for people shows names; --json keeps them.
    print_line(out, "Project", heading(escape_unprintable(repository.name), colour));
    print_line(out, "Path", escape_unprintable(repository.path));
    print_line(out, "Encrypted", repository.encrypt ? "true" : "false");
    print_line(out, "Mode", repository.one_way_sync ? "One-way Sync" : "Snapshot");
    print_line(out, "Last Backup",
               status.latest ? display_time_in_its_offset(status.latest->timestamp)
                             : std::string("Never"));
    // One line per Git tree, so a repository without any prints none; an empty relative_text gets
    // the bare label.
    for (const GitTreeState& tree : status.git) {
        print_line(
            out, tree.relative_text.empty() ? "Git" : "Git (" + printable(tree.relative_text) + ")",
            git_state_line(tree));
    }
    out << "\n";
}

}  // namespace

ReportColour report_colour_for_stdout() {
    const char* no_colour = std::getenv("NO_COLOR");
    // NO_COLOR wins over what the terminal can show. Set but empty counts as not set, while a
    // value such as "0" still turns colour off.
    if (no_colour != nullptr && *no_colour != '\0') {
        return ReportColour::Off;
    }
    return stdout_shows_colour() ? ReportColour::On : ReportColour::Off;
}

// A catalog failure returns before anything is written. A report that stopped part-way still has
// its gathered repositories printed, and the reason is returned after them.
Status print_status(OpenArchive archive, std::ostream& out, ReportColour colour) {
    KIVO_TRY_ASSIGN(std::vector<Repository> rows, list_usable_repositories(archive.catalog));
    if (rows.empty()) {
        out << "No repositories registered yet.\n";
        return {};
    }
    out << heading("Registered Repositories Status", colour) << "\n\n";
    StatusReport report = repository_status(archive, rows);
    for (const RepositoryStatus& status : report.repositories) {
        print_block(out, status, colour);
    }
    return report.stopped;
}

// Unlike print_status, this gives up when the report stopped early, before the writer starts, so
// the caller gets either a whole document or an error. With no usable repositories the array is
// simply empty.
Result<std::string> status_json(OpenArchive archive) {
    KIVO_TRY_ASSIGN(std::vector<Repository> rows, list_usable_repositories(archive.catalog));
    StatusReport report = repository_status(archive, rows);
    KIVO_TRY(report.stopped);
    JsonWriter json;
    json.begin_object().key("repositories").begin_array();
    for (const RepositoryStatus& status : report.repositories) {
        const Repository& repository = status.repository;
        json.begin_object()
            .member("name", repository.name)
            .member("path", repository.path)
            .member("encrypted", repository.encrypt)
            .member("mode", repository.one_way_sync ? "one-way" : "snapshot")
            .key("latest_session");
        // The key latest_session is already written and needs exactly one value: the object here
        // or the null below.
        if (const std::optional<ArchiveSession>& latest = status.latest) {
            // A time in a form Kivo never writes is null, as in sessions --json.
            json.begin_object()
                .member("id", latest->id)
                .member("time", catalog_timestamp_as_utc(latest->timestamp))
                .member("files", latest->file_count)
                .member("size", latest->total_size)
                .end_object();
        } else {
            json.null();
        }
        // Adds its members to the repository's object, so it has to run before that object is
        // closed.
        git_state_members(json, status.git);
        json.end_object();
    }
    json.end_array().end_object();
    return json.text();
}

}  // namespace kivo
