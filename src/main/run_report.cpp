#include "main/run_report.h"

#include "main/human_units.h"

namespace kivo {

std::string backup_summary_line(const BackupSummary& summary,
                                std::chrono::steady_clock::duration elapsed) {
    return "  " + human_count(summary.new_files) + " new, " + human_count(summary.changed_files) +
           " changed, " + human_count(summary.unchanged_files) + " unchanged, " +
           human_count(summary.removed_files) + " removed; " + human_bytes(summary.bytes_copied) +
           " copied of " + human_bytes(summary.total_bytes) + " in " + human_duration(elapsed);
}

std::string restore_summary_line(uint64_t bytes_restored,
                                 std::chrono::steady_clock::duration elapsed) {
    return "  " + human_bytes(bytes_restored) + " restored in " + human_duration(elapsed);
}

}  // namespace kivo
