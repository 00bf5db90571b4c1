#include "support/run_program.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/text.h"

namespace kivo::test {

namespace {

// A path CMake gave in the build machine's form. Under Wine the build runs on
// Linux: drive Z: is the Unix root there, so "/x/y" becomes "Z:\x\y".
std::string program_path(std::string path) {
#ifdef _WIN32
    if (path.starts_with('/')) {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
#endif
    return path;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    ProcessOptions process;
    if (options.cwd) {
        process.working_folder = *options.cwd;
    }
    process.environment = options.env;
    process.input = options.input;
    process.deadline = options.deadline;
    Result<ProcessOutput> run =
        run_process(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()), process);
    ProgramResult result;
    if (!run) {
        ADD_FAILURE() << "'" << argv[0] << "' could not be started: " << run.error();
        return result;
    }
    result.out = std::move(run->out);
    result.err = std::move(run->err);
    if (run->timed_out) {
        ADD_FAILURE() << "'" << argv[0] << "' did not end within " << options.deadline.count()
                      << " ms and was killed; its output so far:\n"
                      << result.out << result.err;
        return result;
    }
    result.exit_code = run->exit_code;
    return result;
}

std::string kivo_binary() {
    return program_path(KIVO_BINARY);
}

std::string tool_binary(const std::string& name) {
#ifdef _WIN32
    return program_path(std::string(KIVO_TOOLS_DIR) + "/" + name + ".exe");
#else
    return std::string(KIVO_TOOLS_DIR) + "/" + name;
#endif
}

ProgramResult run_kivo(const std::filesystem::path& home, const std::vector<std::string>& args,
                       ProgramOptions options) {
    std::vector<std::string> argv{kivo_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // HOME comes first on every platform (Windows falls back to USERPROFILE):
    // both point at the test's folder, so the real profile is never touched.
    options.env.emplace("HOME", path_to_text(home));
#ifdef _WIN32
    options.env.emplace("USERPROFILE", path_to_text(home));
#endif
    return run_program(argv, options);
}

}  // namespace kivo::test
