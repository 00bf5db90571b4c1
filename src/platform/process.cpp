/*
 * Puts the working folder into otherwise default options and forwards to the overload that does
 * the actual work.
 */
#include "platform/process.h"

namespace kivo {

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& working_folder) {
    ProcessOptions options;
    options.working_folder = working_folder;
    return run_process(program, args, options);
}

}  // namespace kivo
