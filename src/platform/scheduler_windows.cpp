// The schedule as a task of the current user in the Task Scheduler, made,
// removed and queried with schtasks.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/extended_path_form.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/scheduler.h"
#include "platform/text.h"

namespace kivo {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds k_schtasks_deadline{60};

Result<ProcessOutput> schtasks(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.deadline = k_schtasks_deadline;
    return run_process("schtasks", args, options);
}

// schtasks' own words for a failure of `verb`, on one line.
std::string failure_text(const std::string& verb, const ProcessOutput& output) {
    std::string said = output.err.empty() ? output.out : output.err;
    std::string line;
    for (char c : said) {
        if (c == '\0') {
            continue;
        }
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return "'schtasks " + verb +
           "' failed: " + (line.empty() ? "exit status " + std::to_string(output.exit_code) : line);
}

// A query that found the task prints a line naming it (a schtasks that does
// not know /Query at all prints nothing and still says 0).
bool names_our_task(const ProcessOutput& queried) {
    std::string said;
    for (char c : queried.out) {
        if (c != '\0') {
            said += c;
        }
    }
    return queried.exit_code == 0 && said.find(k_task_name) != std::string::npos;
}

}  // namespace

Result<ScheduleChange> schedule_runs(const fs::path& program, ScheduleInterval interval) {
    Result<ProcessOutput> created =
        schtasks(schtasks_create_arguments(path_to_text(program), interval));
    KIVO_TRY(created);
    if (created->exit_code != 0) {
        return error(failure_text("/Create", *created));
    }
    return ScheduleChange{};
}

Result<ScheduleChange> unschedule_runs() {
    ScheduleChange change;
    Result<ProcessOutput> queried = schtasks(schtasks_query_arguments());
    KIVO_TRY(queried);
    change.was_scheduled = names_our_task(*queried);
    if (!change.was_scheduled) {
        return change;
    }
    Result<ProcessOutput> deleted = schtasks(schtasks_delete_arguments());
    KIVO_TRY(deleted);
    if (deleted->exit_code != 0) {
        return error(failure_text("/Delete", *deleted));
    }
    return change;
}

Result<ScheduleState> scheduled_runs() {
    ScheduleState state;
    state.where = std::string("the task '") + k_task_name + "'";
    Result<ProcessOutput> queried = schtasks(schtasks_query_arguments());
    KIVO_TRY(queried);
    state.scheduler_answered = true;
    // Any failure of the query reads as no such task: schtasks words it in the
    // system's language.
    if (!names_our_task(*queried)) {
        return state;
    }
    state.scheduled = true;
    state.active = true;
    state.next_run = task_csv_next_run(queried->out);
    Result<ProcessOutput> defined = schtasks(schtasks_xml_arguments());
    if (defined && defined->exit_code == 0) {
        state.interval = task_xml_interval(defined->out);
    }
    return state;
}

Result<fs::path> running_program() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return error(last_os_error_text());
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // schtasks and the task's command line take the familiar form.
    const std::wstring familiar = familiar_path_form(buffer);
    std::u16string units(familiar.begin(), familiar.end());
    return path_from_text(utf16_to_utf8(units));
}

}  // namespace kivo
