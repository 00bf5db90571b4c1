// Opening a repository's files for a backup run and its dry run: relative to
// the repository root, component by component, never through a link, so that
// a folder exchanged for a link while a run works never leads it outside the
// repository.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archive/discovery.h"
#include "platform/confined_folder.h"
#include "platform/file.h"

namespace kivo {

// One file opened, or why it is left out.
struct SourceOpen {
    enum class Outcome {
        opened,
        vanished,     // nothing at its name, or at a folder's on the way
        not_regular,  // it, or a folder on the way, is a link or another kind of entry
        unreadable,   // the OS refused: `cause` says why
    };
    Outcome outcome = Outcome::unreadable;
    std::optional<File> file;  // opened only
    std::string cause;         // unreadable only: the OS error text
};

// What one worker thread keeps from file to file: the folder of the last file
// it opened, so the files of one folder cost one open each.
class SourceOpener {
  public:
    // `relative_text`: the file's path below `root`, with the platform's separators.
    SourceOpen open(const ConfinedFolder& root, std::string_view relative_text);

  private:
    std::optional<ConfinedFolder> m_folder;
    std::string m_folder_text;  // m_folder's path below the root
};

// A file a run leaves out: the warning that names it, why (unreadable,
// vanished or not_regular), and for one the system refused the OS error text.
struct LeftOutFile {
    std::string warning;
    LeftOutEntry::Kind kind = LeftOutEntry::Kind::unreadable;
    std::string cause;
};

// A file that is not opened, with "Warning: Skipping '{path}': {reason}", the
// reason its outcome gives.
LeftOutFile skipped_file(const std::filesystem::path& source, const SourceOpen& opened);

// The same for a file that could not be read after it was opened.
LeftOutFile unreadable_file(const std::filesystem::path& source, const std::string& cause);

}  // namespace kivo
