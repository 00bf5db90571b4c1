// A small program the process tests start on every platform, so that they
// need no POSIX tools under Wine. Output is UTF-8 with "\n" line ends.
//
//   process_probe args ARG...        each argument, then "|\n"
//   process_probe env NAME...        "NAME=value\n", or "NAME unset\n"
//   process_probe copy               standard input to standard output
//   process_probe exit CODE          "out" on standard output, "err" on
//                                    standard error, then exits with CODE
//   process_probe hold FOLDER        holds the archive lock of FOLDER for ever
//   process_probe hold-in-child FOLDER
//                                    starts `hold FOLDER`, prints "started\n"
//                                    once the lock is held, then waits for ever

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/archive_lock.h"
#include "platform/arguments.h"
#include "platform/console_output.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/env_guard.h"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void wait_for_ever() {
    for (;;) {
        std::this_thread::sleep_for(1h);
    }
}

[[noreturn]] void hold(const std::string& folder) {
    // The starter polls the same lock: it may hold it for a moment.
    for (;;) {
        kivo::Result<kivo::ArchiveLock> lock =
            kivo::ArchiveLock::acquire(kivo::path_from_text(folder));
        if (lock) {
            std::cout << "holding" << std::endl;
            kivo::ArchiveLock held = std::move(lock.value());
            wait_for_ever();
        }
        std::this_thread::sleep_for(10ms);
    }
}

[[noreturn]] void hold_in_child(const std::string& self, const std::string& folder) {
    std::thread child([&] {
        (void)kivo::run_process(self, {"hold", folder}, kivo::ProcessOptions{});
    });
    // Taking the lock fails once the child holds it.
    while (kivo::ArchiveLock::acquire(kivo::path_from_text(folder))) {
        std::this_thread::sleep_for(10ms);
    }
    std::cout << "started" << std::endl;
    child.join();
    wait_for_ever();
}

}  // namespace

int main(int argc, char** argv) {
    kivo::route_console_output();
    std::vector<std::string> args = kivo::command_line_arguments(argc, argv);
    if (args.size() < 2) {
        std::cerr << "usage: process_probe args|env|copy|exit|hold|hold-in-child ...\n";
        return 2;
    }
    const std::string& mode = args[1];
    if (mode == "args") {
        for (size_t i = 2; i < args.size(); ++i) {
            std::cout << args[i] << "|\n";
        }
    } else if (mode == "env") {
        for (size_t i = 2; i < args.size(); ++i) {
            std::optional<std::string> value = kivo::test::environment_variable(args[i]);
            std::cout << args[i] << (value ? "=" + *value : std::string(" unset")) << '\n';
        }
    } else if (mode == "copy") {
        std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
        std::cout << input;
    } else if (mode == "exit" && args.size() == 3) {
        std::cout << "out";
        std::cerr << "err";
        std::cout.flush();
        std::cerr.flush();
        return std::stoi(args[2]);
    } else if (mode == "hold" && args.size() == 3) {
        hold(args[2]);
    } else if (mode == "hold-in-child" && args.size() == 3) {
        hold_in_child(args[0], args[2]);
    } else {
        std::cerr << "process_probe: unknown mode '" << mode << "'\n";
        return 2;
    }
    std::cout.flush();
    return 0;
}
