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
    LeftOutEntry::Kind kind = LeftOutEntry::Kind::pattern;
    std::string shown;   // "lib/unit.o", ".venv/", "files in lib/"
    std::string source;  // the reason or the pattern's place
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// The files below a left-out folder and their bytes: read only for this
// report, the run itself never enters the folder.
void count_below(const fs::path& folder, LeftOutGroup& group) {
    Result<std::vector<fs::path>> found = list_files_below(folder);
    if (!found) {
        return;
    }
    for (const fs::path& file : *found) {
        ++group.files;
        if (Result<FileInfo> info = file_info(file, LinkPolicy::refuse); info) {
            group.bytes += info->size;
        }
    }
}

std::string left_out_line(const LeftOutGroup& group) {
    char text[64];
    std::snprintf(text, sizeof text, "    %9s %-5s %10s  ", human_count(group.files).c_str(),
                  group.files == 1 ? "file" : "files", human_bytes(group.bytes).c_str());
    return text + escape_unprintable(group.shown) + "  (" + escape_unprintable(group.source) + ")";
}

// What was left out and why, largest first: regenerable, then by a pattern,
// then the links.
void print_left_out(const Repository& repository, const std::vector<LeftOutEntry>& left_out) {
    const fs::path root = path_from_text(repository.path);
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
        const fs::path path = root / path_from_name_text(entry.relative_text);
        if (entry.is_folder) {
            LeftOutGroup& group = groups[{static_cast<int>(entry.kind), shown + "/", entry.source}];
            group.kind = entry.kind;
            group.shown = shown + "/";
            group.source = entry.source;
            count_below(path, group);
            continue;
        }
        const size_t slash = shown.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string() : shown.substr(0, slash + 1);
        LeftOutGroup& group = groups[{static_cast<int>(entry.kind), folder, entry.source}];
        group.kind = entry.kind;
        group.source = entry.source;
        ++group.files;
        group.shown = group.files == 1 ? shown : "files in " + (folder.empty() ? "./" : folder);
        if (Result<FileInfo> info = file_info(path, LinkPolicy::refuse); info) {
            group.bytes += info->size;
        }
    }
    std::vector<LeftOutGroup> sorted;
    for (auto& [key, group] : groups) {
        sorted.push_back(std::move(group));
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LeftOutGroup& a, const LeftOutGroup& b) {
                         return std::tie(a.kind, b.bytes, b.files, a.shown) <
                                std::tie(b.kind, a.bytes, a.files, b.shown);
                     });
    LeftOutEntry::Kind heading = LeftOutEntry::Kind::link;
    for (const LeftOutGroup& group : sorted) {
        if (group.kind != heading) {
            heading = group.kind;
            std::cout << (heading == LeftOutEntry::Kind::regenerable
                              ? "  Left out as regenerable:\n"
                              : "  Left out by a pattern:\n");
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

// The top folder of a relative path ("src/" for "src/a/b.c"), or "./" for a
// file of the root.
std::string top_folder(const std::string& relative_path) {
    const size_t separator = relative_path.find_first_of(
        "/" + std::string(1, static_cast<char>(fs::path::preferred_separator)));
    return separator == std::string::npos ? "./" : relative_path.substr(0, separator + 1);
}

// The plan's files and removals as totals per top folder, in path order.
void print_by_folder(const BackupPlan& plan) {
    struct Totals {
        uint64_t files = 0, bytes = 0, fresh = 0, changed = 0, removed = 0, removed_bytes = 0;
    };
    std::map<std::string, Totals> folders;
    for (const PlannedFile& file : plan.files) {
        Totals& totals = folders[top_folder(file.relative_path)];
        ++totals.files;
        totals.bytes += file.size;
        totals.fresh += file.state == PlannedState::new_file ? 1 : 0;
        totals.changed += file.state == PlannedState::changed ? 1 : 0;
    }
    for (const PlannedRemoval& removal : plan.removals) {
        Totals& totals = folders[top_folder(removal.relative_path)];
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
                  bool by_folder) {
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
            if (by_folder) {
                print_by_folder(*plan);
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
            print_left_out(target, plan->left_out);
        }
        std::cout << '\n';
    }
    return some_failed ? k_exit_some_repositories_failed : k_exit_success;
}

}  // namespace kivo
