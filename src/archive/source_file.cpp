/*
 * Opens source files for reading below a confined root and turns each failure into an outcome and
 * a warning. A path is split into folder and name; the folder is opened once and kept for the
 * files that follow, and the name is opened inside it. `refused` translates the platform's failure
 * kinds, and `skipped_file` turns such an outcome into the text and kind of a file left out.
 */
#include "archive/source_file.h"

#include <utility>

#include "platform/name_text.h"
#include "platform/text.h"

namespace kivo {

namespace {

SourceOpen refused(BelowFailure why, std::string cause) {
    SourceOpen outcome;
    switch (why) {
        case BelowFailure::absent:
            outcome.outcome = SourceOpen::Outcome::vanished;
            break;
        case BelowFailure::not_plain:
            outcome.outcome = SourceOpen::Outcome::not_regular;
            break;
        case BelowFailure::other:
            outcome.outcome = SourceOpen::Outcome::unreadable;
            outcome.cause = std::move(cause);
            break;
    }
    return outcome;
}

std::string skipped(const std::filesystem::path& source, std::string_view reason) {
    return "Warning: Skipping '" + shown_path(source) + "': " + std::string(reason);
}

}  // namespace

SourceOpen SourceOpener::open(const ConfinedFolder& root, std::string_view relative_text) {
    // `a/b/c.txt` splits into folder `a/b` and name `c.txt`; a path without a separator is opened
    // directly in the root.
    const size_t split =
        relative_text.rfind(static_cast<char>(std::filesystem::path::preferred_separator));
    const std::string_view folder_text =
        split == std::string_view::npos ? std::string_view() : relative_text.substr(0, split);
    const std::string name = name_from_text(
        split == std::string_view::npos ? relative_text : relative_text.substr(split + 1));
    const ConfinedFolder* folder = &root;
    if (!folder_text.empty()) {
        // The kept folder is recognised by its text alone, so one opener must stay with one root,
        // and with one thread at a time.
        if (!m_folder || m_folder_text != folder_text) {
            // Dropped before the new open, so that after a failure no folder remains under the old
            // text and the next call opens afresh.
            m_folder.reset();
            BelowFailure why = BelowFailure::other;
            Result<ConfinedFolder> opened =
                root.open_existing_below(path_from_name_text(folder_text), why);
            if (!opened) {
                return refused(why, opened.error());
            }
            m_folder.emplace(std::move(opened).value());
            m_folder_text = folder_text;
        }
        folder = &*m_folder;
    }
    BelowFailure why = BelowFailure::other;
    Result<File> file = folder->open_file_read(name, why);
    if (!file) {
        return refused(why, file.error());
    }
    SourceOpen outcome;
    outcome.outcome = SourceOpen::Outcome::opened;
    outcome.file.emplace(std::move(file).value());
    return outcome;
}

LeftOutFile skipped_file(const std::filesystem::path& source, const SourceOpen& opened) {
    switch (opened.outcome) {
        case SourceOpen::Outcome::vanished:
            return {skipped(source, "the file vanished before it could be archived"),
                    LeftOutEntry::Kind::vanished,
                    {}};
        case SourceOpen::Outcome::not_regular:
            return {skipped(source, "it is no longer a regular file"),
                    LeftOutEntry::Kind::not_regular,
                    {}};
        case SourceOpen::Outcome::opened:
        case SourceOpen::Outcome::unreadable:
            break;
    }
    return unreadable_file(source, opened.cause);
}

LeftOutFile unreadable_file(const std::filesystem::path& source, const std::string& cause) {
    // The cause goes in twice: inside the warning for a reader, and alone for a caller that needs
    // the bare system text.
    return {skipped(source, "it could not be read: " + cause), LeftOutEntry::Kind::unreadable,
            cause};
}

}  // namespace kivo
