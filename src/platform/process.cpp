/*
 * Holds the parts of starting a program that need no system calls of their own.
 */
#include "platform/process.h"

namespace kivo {

EnvironmentChanges without_inherited_secrets(const EnvironmentChanges& changes) {
    EnvironmentChanges result = changes;
    // emplace leaves an existing entry alone, so a value the caller set survives.
    result.emplace(k_password_variable, std::nullopt);
    return result;
}

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& working_folder) {
    ProcessOptions options;
    options.working_folder = working_folder;
    return run_process(program, args, options);
}

}  // namespace kivo
