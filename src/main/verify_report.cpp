#include "main/verify_report.h"

#include <iostream>

#include "archive/verify.h"
#include "db/catalog_ops.h"
#include "main/human_units.h"
#include "main/progress_line.h"
#include "platform/text.h"

namespace kivo {

Result<bool> verify_repository(const Repository& repository, std::optional<int64_t> session_id,
                               const AppConfig& config, Catalog& catalog,
                               const std::optional<std::string>& password) {
    std::cout << "Verifying repository: " << repository.name << " (" << repository.path << ")\n";
    if (!session_id) {
        Result<std::optional<ArchiveSession>> latest =
            latest_archive_session(catalog, repository.id);
        if (!latest) {
            return error(latest.error());
        }
        if (!latest->has_value()) {
            return error("No archive history found for '" + repository.name + "'");
        }
        session_id = (*latest)->id;
    }

    Result<VerifyOutcome> outcome = [&] {
        ProgressLine progress(repository.name);
        return verify_session(repository, *session_id,
                              ArchiveFolder(path_from_text(config.target_dir)), catalog, password,
                              progress.sink());
    }();
    if (!outcome) {
        return error(outcome.error());
    }
    std::cout.flush();
    for (const std::string& problem : outcome->problems) {
        std::cerr << problem << '\n';
    }
    const size_t problems = outcome->problems.size();
    const std::string counts = human_count(outcome->file_count) + " files, " +
                               human_bytes(outcome->bytes_checked) + "; " +
                               human_count(outcome->file_count - problems) + " intact, " +
                               human_count(problems) + " with problems.";
    if (outcome->depth == VerifyDepth::presence_size) {
        std::cout << "Checked session " << *session_id
                  << " for presence and size only, no password: " << counts << '\n';
    } else {
        std::cout << "Verified session " << *session_id << ": " << counts << '\n';
    }
    return outcome->ok();
}

}  // namespace kivo
