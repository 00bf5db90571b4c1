/*
 * Formats a repository's archive sessions as a table and prints it. The heading and the rows go
 * through one format string, so a column width changed there moves both together. The sessions are
 * read before anything is printed, so a catalog error leaves no heading behind on standard output.
 */
#include "main/session_list.h"

#include <cstdio>
#include <iostream>
#include <vector>

#include "app/inspect.h"
#include "main/time_text.h"
#include "platform/text.h"
#include "terminal/human_units.h"

namespace kivo {

namespace {

// The columns of session_line; each heading is aligned as its values are.
constexpr const char* k_session_row = "  %6s  %-25s  %8s  %s";

}  // namespace

std::string session_heading() {
    char text[128];
    std::snprintf(text, sizeof text, k_session_row, "ID", "Time", "Files", "Size");
    return text;
}

// The widths are minimums: the id 1234567 pushes the rest of its row one place to the right.
// snprintf cuts a row after 159 characters.
std::string session_line(const ArchiveSession& session) {
    char text[160];
    std::snprintf(text, sizeof text, k_session_row, std::to_string(session.id).c_str(),
                  display_time(session.timestamp).c_str(),
                  human_count(static_cast<uint64_t>(session.file_count)).c_str(),
                  human_bytes(static_cast<uint64_t>(session.total_size)).c_str());
    return text;
}

Status print_sessions(OpenArchive archive, const Repository& repository) {
    Result<std::vector<ArchiveSession>> sessions = list_sessions(archive, repository);
    KIVO_TRY(sessions);
    std::cout << "Sessions of repository: " << escape_unprintable(repository.name) << " ("
              << escape_unprintable(repository.path) << ")\n";
    if (sessions->empty()) {
        std::cout << "  No archive history yet.\n";
        return {};
    }
    std::cout << session_heading() << '\n';
    for (const ArchiveSession& session : *sessions) {
        std::cout << session_line(session) << '\n';
    }
    return {};
}

}  // namespace kivo
