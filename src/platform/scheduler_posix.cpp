// The schedule as a systemd user service and timer, in the folder where the
// user manager looks for the user's own units.
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/home.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/scheduler.h"
#include "platform/text.h"

namespace kivo {

namespace {

namespace fs = std::filesystem;

// A user manager that answers at all answers in far less.
constexpr std::chrono::seconds k_systemctl_deadline{30};

// $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user when the variable
// is unset, empty or relative (which the base directory rules ignore).
Result<fs::path> unit_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The test of the first character also turns away an empty value, whose first character is the
    // terminator. A value that is not valid UTF-8 falls back to the home folder as well.
    if (xdg != nullptr && *xdg == '/' && is_valid_utf8(xdg)) {
        return path_from_text(xdg) / "systemd" / "user";
    }
    std::optional<fs::path> home = home_folder();
    if (!home) {
        return error("Could not determine user home directory");
    }
    return *home / ".config" / "systemd" / "user";
}

// `answered` means the command ran and exited with 0. After a nonzero exit `output` still holds
// what was printed, which failure_text quotes; when the command could not be run, it stays
// default-made.
struct Systemctl {
    bool answered = false;
    ProcessOutput output;
};

// `systemctl --user ARGS`; not answered when systemctl is missing, or when it
// fails (no user manager to talk to gives a failure too).
Systemctl systemctl(std::vector<std::string> args) {
    // `args` is a copy, so the shared k_ lists below stay as they are and command_text can add the
    // same "--user" itself.
    args.insert(args.begin(), "--user");
    ProcessOptions options;
    options.deadline = k_systemctl_deadline;
    Result<ProcessOutput> ran = run_process("systemctl", args, options);
    if (!ran) {
        return {};
    }
    // Braces evaluate from left to right, so the exit code is read before the output is moved out.
    return {ran->exit_code == 0, std::move(ran).value()};
}

// Joins with single spaces and quotes nothing, which suits the fixed words passed here. The text
// is for people to read or type: k_enable becomes "systemctl --user enable --now
// kivo-backup.timer".
std::string command_text(const std::vector<std::string>& args) {
    std::string text = "systemctl --user";
    for (const std::string& arg : args) {
        text += " " + arg;
    }
    return text;
}

// systemctl's own words for a failure, on one line.
std::string failure_text(const std::vector<std::string>& args, const Systemctl& ran) {
    std::string said = ran.output.err.empty() ? ran.output.out : ran.output.err;
    // Trailing line ends go first, so that they do not become trailing spaces below: "a\nb\n" ends
    // up as "a b".
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
        said.pop_back();
    }
    for (char& c : said) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return "'" + command_text(args) + "' failed: " +
           (said.empty() ? "exit status " + std::to_string(ran.output.exit_code) : said);
}

const std::vector<std::string> k_reload = {"daemon-reload"};
const std::vector<std::string> k_enable = {"enable", "--now", k_timer_unit};
const std::vector<std::string> k_disable = {"disable", "--now", k_timer_unit};

}  // namespace

Result<ScheduleChange> schedule_runs(const fs::path& program, ScheduleInterval interval) {
    Result<fs::path> folder = unit_folder();
    KIVO_TRY(folder);
    // Built before anything touches the disk, so a program path that systemd would refuse leaves
    // no folder or file behind.
    Result<std::string> service = systemd_service_text(path_to_text(program));
    KIVO_TRY(service);
    Result<bool> made = make_folders(*folder);
    if (!made) {
        return error("Failed to create '" + path_to_text(*folder) + "': " + made.error());
    }
    ScheduleChange change;
    const std::pair<fs::path, std::string> units[] = {
        {*folder / k_service_unit, *service},
        {*folder / k_timer_unit, systemd_timer_text(interval)},
    };
    // The service is written before the timer that starts it; a failed write ends the change
    // before systemctl is called.
    for (const auto& [file, text] : units) {
        if (Status written = write_file_atomic(file, text); !written) {
            return error("Failed to write '" + path_to_text(file) + "': " + written.error());
        }
        change.files.push_back(file);
    }
    // The reload makes the manager read the new files and also shows whether one answers. Without
    // an answer the files stay, and the change succeeds with both commands left to the person.
    if (!systemctl(k_reload).answered) {
        change.commands_left = {command_text(k_reload), command_text(k_enable)};
        return change;
    }
    // The manager has just answered, so a failure here is reported as its refusal.
    if (Systemctl enabled = systemctl(k_enable); !enabled.answered) {
        return error(failure_text(k_enable, enabled));
    }
    return change;
}

Result<ScheduleChange> unschedule_runs() {
    Result<fs::path> folder = unit_folder();
    KIVO_TRY(folder);
    const fs::path files[] = {*folder / k_timer_unit, *folder / k_service_unit};
    ScheduleChange change;
    // Either file is enough to count as scheduled, so a half-finished setup is removed too.
    for (const fs::path& file : files) {
        change.was_scheduled = change.was_scheduled || !is_absent(file);
    }
    if (!change.was_scheduled) {
        return change;
    }
    const bool answered = systemctl(k_reload).answered;
    if (answered) {
        // Disabling comes while the unit files still exist, and a failure returns before they are
        // removed, so the removal can be tried again.
        if (Systemctl disabled = systemctl(k_disable); !disabled.answered) {
            return error(failure_text(k_disable, disabled));
        }
    }
    // Without a manager the enabling link is ours to remove, as disable would.
    fs::path wanted = *folder / "timers.target.wants" / k_timer_unit;
    if (!answered && is_link(wanted)) {
        if (Status removed = remove_entry(wanted); !removed) {
            return error("Failed to remove '" + path_to_text(wanted) + "': " + removed.error());
        }
    }
    for (const fs::path& file : files) {
        if (is_absent(file)) {
            continue;
        }
        if (Status removed = remove_entry(file); !removed) {
            return error("Failed to remove '" + path_to_text(file) + "': " + removed.error());
        }
        change.files.push_back(file);
    }
    // The second reload lets the manager forget the deleted units; its result changes nothing
    // about the removal, so it is dropped.
    if (answered) {
        (void)systemctl(k_reload);
    } else {
        // A manager that runs but could not be reached keeps the timer loaded.
        change.commands_left = {command_text({"stop", k_timer_unit}), command_text(k_reload)};
    }
    return change;
}

Result<ScheduleState> scheduled_runs() {
    Result<fs::path> folder = unit_folder();
    KIVO_TRY(folder);
    ScheduleState state;
    const fs::path timer = *folder / k_timer_unit;
    state.where = path_to_text(timer);
    // The timer file alone decides here: a service file left without it reads as not scheduled.
    if (is_absent(timer)) {
        return state;
    }
    Result<std::string> text = read_regular_file(timer, 1024 * 1024);
    if (!text) {
        return error("Failed to read '" + path_to_text(timer) + "': " + text.error());
    }
    state.interval = systemd_timer_interval(*text);
    if (!state.interval) {
        return error("'" + path_to_text(timer) + "' was not written by kivo schedule");
    }
    // Set from the file before systemctl is asked, so without an answer the caller still gets the
    // schedule and its interval, with `active` false.
    state.scheduled = true;
    Systemctl shown = systemctl(
        {"show", k_timer_unit, "--property=ActiveState", "--property=NextElapseUSecRealtime"});
    if (!shown.answered) {
        return state;
    }
    state.scheduler_answered = true;
    std::map<std::string, std::string> properties = systemctl_properties(shown.output.out);
    // A property missing from the output reads as an empty string, hence as not active.
    state.active = properties["ActiveState"] == "active";
    if (const std::string& next = properties["NextElapseUSecRealtime"];
        state.active && !next.empty()) {
        state.next_run = next;
    }
    return state;
}

Result<fs::path> running_program() {
    std::error_code ec;
    // The kernel's link to the running executable gives its path without relying on argv[0] or the
    // current folder.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return error(os_error_text(ec));
    }
    return self;
}

}  // namespace kivo
