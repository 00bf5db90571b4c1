#include "main/dry_run.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <tuple>

#include "app/inspect.h"
#include "archive/backup_plan.h"
#include "main/exit_status.h"
#include "main/git_state_report.h"
#include "main/failure_line.h"
#include "main/run_report.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/name_text.h"
#include "platform/text.h"
#include "terminal/human_units.h"

namespace kivo {

namespace {

namespace fs = std::filesystem;

// Every name the report prints is escaped: a file name cannot start a line
// or reach the terminal as a command.
std::string plan_line(const char* state, uint64_t size, const std::string& path) {
    char text[64];
    std::snprintf(text, sizeof text, "  %-9s %10s  ", state, human_bytes(size).c_str());
    return text + shown_name_text(path);
}

// Removals are a list of their own, so they are not part of the file count that opens the line.
// The unreadable count appears only when it is above zero.
std::string total_line(const BackupPlan& plan) {
    return "  " + human_count(plan.files.size()) +
           " files: " + human_count(plan.count(PlannedState::new_file)) + " new, " +
           human_count(plan.count(PlannedState::changed)) + " changed, " +
           human_count(plan.count(PlannedState::unchanged)) + " unchanged, " +
           human_count(plan.removals.size()) + " to remove" +
           (plan.unreadable > 0 ? ", " + human_count(plan.unreadable) + " unreadable" : "") + "; " +
           human_bytes(plan.bytes_to_copy) + " to copy of " + human_bytes(plan.total_bytes);
}

// One line of the report of what is left out: a folder left out whole, or
// the files of one folder left out for one reason.
struct LeftOutGroup {
    int heading = 0;     // see k_headings
    std::string shown;   // "lib/unit.o", ".venv/", "files in lib/"
    std::string source;  // the reason or the pattern's place
    uint64_t files = 0;  // local files only
    uint64_t bytes = 0;
    size_t entries = 0;
};

// The headings, in the order they are printed.
constexpr const char* k_headings[] = {"  Left out as regenerable:\n", "  Left out by a pattern:\n",
                                      "  Left out inside folders git tracks:\n"};

std::string left_out_line(const LeftOutGroup& group) {
    char text[64];
    std::snprintf(text, sizeof text, "    %9s %-5s %10s  ", human_count(group.files).c_str(),
                  group.files == 1 ? "file" : "files", human_bytes(group.bytes).c_str());
    return text + escape_unprintable(group.shown) + "  (" + escape_unprintable(group.source) + ")";
}

// What was left out and why, largest first: regenerable, then by a pattern,
// then each local file a pattern leaves out inside a folder git tracks, then
// the links. The counts are discovery's: local files only.
void print_left_out(const std::vector<LeftOutEntry>& left_out) {
    std::map<std::tuple<int, std::string, std::string>, LeftOutGroup> groups;
    std::vector<std::string> links;
    for (const LeftOutEntry& entry : left_out) {
        // What was missed is counted with the totals and named by the warnings.
        if (is_missed(entry.kind)) {
            continue;
        }
        const std::string shown = shown_name_text(entry.relative_text);
        if (entry.kind == LeftOutEntry::Kind::link) {
            links.push_back(shown);
            continue;
        }
        const int heading = entry.in_tracked_folder                         ? 2
                            : entry.kind == LeftOutEntry::Kind::regenerable ? 0
                                                                            : 1;
        // A folder, and inside a tracked folder each entry, is a line of its
        // own; the files of one folder left out for one reason share one.
        const bool own_line = entry.is_folder || heading == 2;
        const size_t slash = shown.rfind('/');
        const std::string key =
            own_line ? shown + (entry.is_folder ? "/" : "")
                     : (slash == std::string::npos ? std::string() : shown.substr(0, slash + 1));
        LeftOutGroup& group = groups[{heading, key, entry.source}];
        group.heading = heading;
        group.source = entry.source;
        group.files += entry.files;
        group.bytes += entry.bytes;
        ++group.entries;
        group.shown = own_line || group.entries == 1 ? (own_line ? key : shown)
                                                     : "files in " + (key.empty() ? "./" : key);
    }
    std::vector<LeftOutGroup> sorted;
    for (auto& [key, group] : groups) {
        sorted.push_back(std::move(group));
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LeftOutGroup& a, const LeftOutGroup& b) {
                         return std::tie(a.heading, b.bytes, b.files, a.shown) <
                                std::tie(b.heading, a.bytes, a.files, b.shown);
                     });
    int heading = -1;
    for (const LeftOutGroup& group : sorted) {
        if (group.heading != heading) {
            heading = group.heading;
            std::cout << k_headings[heading];
        }
        std::cout << left_out_line(group) << '\n';
    }
    if (!links.empty()) {
        std::sort(links.begin(), links.end());
        constexpr size_t k_shown_links = 5;
        std::string names;
        for (size_t i = 0; i < links.size() && i < k_shown_links; ++i) {
            names += (i == 0 ? "" : ", ") + escape_unprintable(links[i]);
        }
        if (links.size() > k_shown_links) {
            names += ", ...";
        }
        std::cout << "  Symbolic links (links are not kept): " << human_count(links.size()) << ": "
                  << names << '\n';
    }
}

}  // namespace

// The folder of a relative path cut to `depth` components ("src/" for
// "src/a/b.c" at depth 1, "src/a/" at 2), or "./" for a file of the root.
std::string folder_at_depth(const std::string& relative_path, int depth) {
    const std::string separators =
        "/" + std::string(1, static_cast<char>(fs::path::preferred_separator));
    size_t end = 0;
    for (int level = 0; level < depth; ++level) {
        const size_t separator = relative_path.find_first_of(separators, end);
        if (separator == std::string::npos) {
            break;
        }
        end = separator + 1;
    }
    return end == 0 ? "./" : relative_path.substr(0, end);
}

// The plan's files and removals as totals per folder down to `depth`, in path order.
void print_by_folder(const BackupPlan& plan, int depth) {
    struct Totals {
        uint64_t files = 0, bytes = 0, fresh = 0, changed = 0, removed = 0, removed_bytes = 0;
    };
    std::map<std::string, Totals> folders;
    for (const PlannedFile& file : plan.files) {
        Totals& totals = folders[folder_at_depth(file.relative_path, depth)];
        ++totals.files;
        totals.bytes += file.size;
        totals.fresh += file.state == PlannedState::new_file ? 1 : 0;
        totals.changed += file.state == PlannedState::changed ? 1 : 0;
    }
    for (const PlannedRemoval& removal : plan.removals) {
        Totals& totals = folders[folder_at_depth(removal.relative_path, depth)];
        ++totals.removed;
        totals.removed_bytes += removal.size;
    }
    for (const auto& [folder, totals] : folders) {
        char text[64];
        std::snprintf(text, sizeof text, "  %9s %-5s %10s  ", human_count(totals.files).c_str(),
                      totals.files == 1 ? "file" : "files", human_bytes(totals.bytes).c_str());
        std::cout << text << shown_name_text(folder) << "  (" << human_count(totals.fresh)
                  << " new, " << human_count(totals.changed) << " changed, "
                  << human_count(totals.removed) << " to remove)\n";
    }
}

int print_dry_run(OpenArchive archive, const std::vector<Repository>& targets, bool allow_empty,
                  int by_folder) {
    LineSink warn = run_warnings([](const std::string& line) { print_error_line(line); });
    bool some_failed = false;
    for (const Repository& target : targets) {
        std::cout << "Dry run for repository: " << escape_unprintable(target.name) << " ("
                  << escape_unprintable(target.path) << ")\n";
        Result<BackupPlan> plan = plan_repository(archive, target, allow_empty, warn);
        if (!plan) {
            print_error_line("Error listing '" + target.name + "': " + plan.error());
            some_failed = true;
        } else {
            std::sort(plan->files.begin(), plan->files.end(),
                      [](const PlannedFile& a, const PlannedFile& b) {
                          return a.relative_path < b.relative_path;
                      });
            if (by_folder > 0) {
                print_by_folder(*plan, by_folder);
            } else {
                for (const PlannedFile& file : plan->files) {
                    std::cout << plan_line(planned_state_name(file.state), file.size,
                                           file.relative_path)
                              << '\n';
                }
                for (const PlannedRemoval& removal : plan->removals) {
                    std::cout << plan_line("remove", removal.size, removal.relative_path) << '\n';
                }
            }
            std::cout << total_line(*plan) << '\n';
            for (const std::string& line : left_out_lines(count_missed(plan->left_out))) {
                std::cout << line << '\n';
            }
            if (plan->git_refused > 0) {
                std::cout << tracked_included_line(plan->git_refused) << '\n';
            }
            if (!plan->git_trees.empty()) {
                std::cout << git_trees_line(plan->git_trees) << '\n';
            }
            print_left_out(plan->left_out);
        }
        std::cout << '\n';
    }
    return some_failed ? k_exit_some_repositories_failed : k_exit_success;
}

}  // namespace kivo
