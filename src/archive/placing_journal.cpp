/*
 * Keeps a set of path texts on disk as NUL-ended strings and reads it back. A write builds the
 * whole content in memory, puts it in a temporary file beside the journal, flushes that file and
 * then swaps it in, so a reader finds either the old list or the new one. Reading by layout goes
 * through the confined copy helpers, while reading by plain path opens the file directly; both
 * share one parser.
 */
#include "archive/placing_journal.h"

#include <string_view>
#include <system_error>

#include "archive/archive_folder.h"
#include "archive/confined_copies.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kivo {

namespace {

PathSet parse_journal(std::string_view rest) {
    PathSet texts;
    // For "a", NUL, "b" the first pass takes "a" and drops two bytes; the second finds no NUL, so
    // it takes "b" and empties the rest. Empty texts are skipped and repeated ones merge in the
    // set.
    while (!rest.empty()) {
        size_t end = rest.find('\0');
        std::string_view text = rest.substr(0, end);
        if (!text.empty()) {
            texts.emplace(text);
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return texts;
}

}  // namespace

Result<PathSet> read_placing_journal(const fs::path& journal) {
    if (is_absent(journal)) {
        return PathSet{};
    }
    Result<std::string> content = read_file(journal);
    KIVO_TRY(content);
    return parse_journal(*content);
}

Result<PathSet> read_placing_journal(const ArchiveLayout& layout) {
    const fs::path journal = layout.journal_path();
    Result<std::optional<FileInfo>> info = copy_info(layout, journal);
    // Just a lookup that succeeds and finds nothing means no journal. A failed lookup goes on to
    // the open, so that an error there reaches the caller instead of passing as an empty list.
    if (info && !info->has_value()) {
        return PathSet{};
    }
    Result<File> file = open_copy(layout, journal);
    KIVO_TRY(file);
    std::string content;
    char block[8192];
    for (;;) {
        Result<size_t> count = file->read(block, sizeof block);
        KIVO_TRY(count);
        if (*count == 0) {
            break;
        }
        content.append(block, *count);
    }
    return parse_journal(content);
}

Status write_placing_journal(const ArchiveLayout& layout, const PathSet& texts) {
    return write_placing_journal(layout, texts, 0, [](size_t) { return std::string_view(); });
}

Status write_placing_journal(const ArchiveLayout& layout, const PathSet& texts, size_t more_count,
                             const std::function<std::string_view(size_t)>& more) {
    // Sized once: for a large run the journal is as long as all its paths.
    size_t size = 0;
    for (const std::string& text : texts) {
        size += text.size() + 1;
    }
    // `more` is called twice for each index, here and when the content is filled, so it must give
    // the same text both times. Texts skipped below are counted too, which makes the size an upper
    // bound.
    for (size_t i = 0; i < more_count; ++i) {
        size += more(i).size() + 1;
    }
    std::string content;
    content.reserve(size);
    for (const std::string& text : texts) {
        content += text;
        content += '\0';
    }
    for (size_t i = 0; i < more_count; ++i) {
        const std::string_view text = more(i);
        // Texts already written from the set are left out. Repeats within `more` itself are
        // written again and merge when the journal is read.
        if (texts.empty() || texts.count(std::string(text)) == 0) {
            content += text;
            content += '\0';
        }
    }
    auto place = open_copy_folder(layout, layout.journal_path());
    if (!place) {
        return error(not_an_archive_folder_text(layout.versions_folder()));
    }
    const ConfinedFolder& folder = place->first;
    Result<std::pair<File, std::string>> temp = folder.create_temp(0600, k_temporary_prefix);
    KIVO_TRY(temp);
    File& file = temp->first;
    Status written = file.write(content.data(), content.size());
    // Each step runs after the one before it succeeded. The flush has to come before the replace,
    // or a crash could leave the journal's name on content that never reached the disk.
    if (written) {
        written = file.sync();
    }
    if (written) {
        written = file.close();
    }
    if (written) {
        written = folder.replace(temp->second, place->second);
    }
    if (!written) {
        (void)folder.remove_file(temp->second);
        return written;
    }
    // The rename is a change to the folder, so it needs a flush of its own to outlast a crash.
    return folder.sync();
}

Status clear_placing_journal(const ArchiveLayout& layout) {
    auto place = open_copy_folder(layout, layout.journal_path());
    if (!place) {
        return {};  // no versions folder of ours: no journal either
    }
    if (Status removed = place->first.remove_entry(place->second, false); !removed) {
        return removed;
    }
    // Without this flush a crash could bring the removed journal back.
    return place->first.sync();
}

}  // namespace kivo
