/*
 * Prints a repository's sessions as a heading followed by one aligned row per session.
 * print_sessions fetches the list, session_line lays out a row, and session_time shortens its
 * timestamp.
 */
#include "main/session_list.h"

#include <cstdio>
#include <iostream>
#include <vector>

#include "app/inspect.h"
#include "terminal/human_units.h"

namespace kivo {

std::string session_time(const std::string& timestamp) {
    // "2024-03-01T14:05:09..." : date, 'T', time.
    if (timestamp.size() < 19 || timestamp[10] != 'T') {
        return timestamp;
    }
    // Whatever follows the seconds is dropped without conversion: "2024-03-01T14:05:09+01:00"
    // becomes "2024-03-01 14:05:09".
    return timestamp.substr(0, 10) + " " + timestamp.substr(11, 8);
}

std::string session_line(const ArchiveSession& session) {
    char text[128];
    // The size argument makes snprintf cut an overlong row instead of writing past the buffer. The
    // temporary strings behind c_str() live until the call ends.
    std::snprintf(text, sizeof text, "  %6lld  %s  %8s files  %s",
                  static_cast<long long>(session.id), session_time(session.timestamp).c_str(),
                  human_count(static_cast<uint64_t>(session.file_count)).c_str(),
                  human_bytes(static_cast<uint64_t>(session.total_size)).c_str());
    return text;
}

Status print_sessions(OpenArchive archive, const Repository& repository) {
    Result<std::vector<ArchiveSession>> sessions = list_sessions(archive, repository);
    // Checked before the heading is printed, so a failed listing leaves only the caller's error
    // line.
    KIVO_TRY(sessions);
    std::cout << "Sessions of repository: " << repository.name << " (" << repository.path << ")\n";
    if (sessions->empty()) {
        std::cout << "  No archive history yet.\n";
    }
    for (const ArchiveSession& session : *sessions) {
        std::cout << session_line(session) << '\n';
    }
    return {};
}

}  // namespace kivo
