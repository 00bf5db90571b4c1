/*
 * Sets up, removes or shows the timer for backup runs and tells the user what happened.
 * run_schedule picks one of three actions from the options; each asks the platform's scheduler,
 * reports an error with the shared prefix, and otherwise prints the result and returns success.
 * Setting up and removing share print_change, because both may end with commands the user must run
 * by hand. That case still counts as success.
 */
#include "main/schedule_command.h"

#include <iostream>
#include <string>

#include "config/config.h"
#include "main/command_table.h"
#include "main/exit_status.h"
#include "main/failure_line.h"
#include "platform/scheduler.h"
#include "platform/text.h"

namespace kivo {

namespace {

// The unit files a change wrote or removed (`verb`); then, when no user
// manager answered, `lead` and the commands left to run by hand, else `done`.
void print_change(const ScheduleChange& change, const char* verb, const std::string& lead,
                  const std::string& done) {
    for (const std::filesystem::path& file : change.files) {
        std::cout << verb << " '" << path_to_text(file) << "'.\n";
    }
    // With commands left, the closing line is withheld, as it would announce a change that still
    // waits for them.
    if (change.commands_left.empty()) {
        std::cout << done << '\n';
        return;
    }
    std::cout << lead << '\n';
    for (const std::string& command : change.commands_left) {
        std::cout << "  " << command << '\n';
    }
}

// A schedule without an archive folder only fails, hour after hour.
void warn_when_unconfigured() {
    // A configuration that fails to load gets the same warning as one with an empty target_dir.
    Result<AppConfig> config = load_config();
    if (config && !config->target_dir.empty()) {
        return;
    }
    print_error_line(
        "Warning: No archive folder is configured yet; the scheduled runs fail until "
        "'kivo init --archive DIR' (or 'kivo') sets one.");
}

// The program's path is found first because schedule_runs needs it; a failure there leaves the
// schedule untouched. The warning about a missing archive folder comes last and does not alter the
// exit status, so a schedule can be set before the folder is.
int turn_on(ScheduleInterval interval) {
    Result<std::filesystem::path> program = running_program();
    if (!program) {
        return fail(k_schedule_prefix,
                    "Failed to find the path of this program: " + program.error());
    }
    Result<ScheduleChange> change = schedule_runs(*program, interval);
    if (!change) {
        return fail(k_schedule_prefix, change.error());
    }
    const std::string every(interval_name(interval));
    print_change(*change, "Wrote",
                 "No systemd user manager answered. To start the " + every + " backup, run:",
                 "Scheduled: 'kivo run' " + every + ".");
    warn_when_unconfigured();
    return k_exit_success;
}

int turn_off() {
    Result<ScheduleChange> change = unschedule_runs();
    if (!change) {
        return fail(k_schedule_prefix, change.error());
    }
    // Turning off a schedule that does not exist is no error, so the command can be repeated.
    if (!change->was_scheduled) {
        std::cout << "Nothing was scheduled.\n";
        return k_exit_success;
    }
    print_change(*change, "Removed",
                 "No systemd user manager answered. If it still runs the timer, run:",
                 "Backups no longer run by themselves.");
    return k_exit_success;
}

int show() {
    Result<ScheduleState> state = scheduled_runs();
    if (!state) {
        return fail(k_schedule_prefix, state.error());
    }
    if (!state->scheduled) {
        std::cout << "Not scheduled.\n";
        return k_exit_success;
    }
    const std::string every = state->interval
                                  ? std::string(interval_name(*state->interval))
                                  : std::string("at an interval the scheduler did not say");
    std::cout << "Scheduled: 'kivo run' " << every << " (" << state->where << ").\n";
    // The order matters: a known time wins, and a missing answer is tested before active, so the
    // timer is called inactive only when the scheduler answered. What remains is an active timer
    // without a time yet.
    if (state->next_run) {
        std::cout << "Next run: " << *state->next_run << ".\n";
    } else if (!state->scheduler_answered) {
        std::cout << "Next run: unknown, no systemd user manager answered.\n";
    } else if (!state->active) {
        // Without an interval, `every` holds a phrase that no command would accept, so the
        // suggestion names daily instead.
        std::cout << "Next run: none, the timer is not active ('kivo schedule --every "
                  << (state->interval ? every : std::string("daily")) << "' starts it).\n";
    } else {
        std::cout << "Next run: not known yet.\n";
    }
    return k_exit_success;
}

}  // namespace

// off wins when both options are set. An unknown interval name fails before the scheduler is asked
// for anything.
int run_schedule(const ScheduleCommand& command) {
    if (command.off) {
        return turn_off();
    }
    if (command.every) {
        std::optional<ScheduleInterval> interval = interval_from_name(*command.every);
        if (!interval) {
            return fail(k_schedule_prefix, "unknown interval '" + *command.every + "'");
        }
        return turn_on(*interval);
    }
    return show();
}

}  // namespace kivo
