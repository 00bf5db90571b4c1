// Reading and writing below a root folder without ever following a link: a
// restore must not write through links planted in its destination, and a backup
// must not read through links planted in its source. Every component below the root
// is opened without following links, relative to its opened parent (POSIX:
// openat / mkdirat / renameat); on Windows each component is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and refused when it is a reparse point, and the
// open handle keeps it from being renamed away while it is in use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "platform/result.h"

namespace kivo {

// Why an entry below a root could not be opened as asked.
enum class BelowFailure {
    absent,     // nothing at a name on the way
    not_plain,  // a link, or not the kind asked for (a file where a folder belongs)
    other,      // anything else: the OS error text says what
};

// Names of files in a folder are raw texts (path_to_raw_text): on POSIX the
// bytes of the name, on Windows UTF-8 that may hold an unpaired surrogate.
class ConfinedFolder {
  public:
    // Opens `root` itself for work below it; the user chose it, so a link there
    // is followed. Error: the OS error text.
    static Result<ConfinedFolder> open_root(const std::filesystem::path& root);

    // The folder at `relative` (plain names, no "..") below this one, each
    // missing component created with the owner's default permissions. A component
    // that is a link or not a folder fails with "'{full path}' is a link or not a
    // folder; a restore never follows links". Other errors: the OS error text.
    Result<ConfinedFolder> open_below(const std::filesystem::path& relative) const;

    // The existing folder at `relative` (plain names, no "..") below this one;
    // nothing is created. `why` tells a missing component, a link or anything
    // but a folder (then the text is not_a_plain_folder_text's), and other OS
    // errors apart. On Windows a reparse point that names no other place (a
    // cloud placeholder) is the folder it is, as the folder walk sees it.
    Result<ConfinedFolder> open_existing_below(const std::filesystem::path& relative,
                                               BelowFailure& why) const;

    // Opens the regular file `name` in this folder for reading, never through a
    // link; a link or anything but a regular file fails with "Not a regular
    // file" and `why` set to not_plain. The check is made on the opened handle,
    // and a FIFO never blocks the open.
    Result<File> open_file_read(const std::string& name, BelowFailure& why) const;

    // As open_existing_below, when why it failed does not matter.
    Result<ConfinedFolder> open_existing(const std::filesystem::path& relative) const;

    // As open_file_read, when why it failed does not matter.
    Result<File> open_read(const std::string& name) const;

    // What is at `name` in this folder, the entry itself (a link is
    // Kind::link); none when nothing is there. Error: the OS error text.
    Result<std::optional<FileInfo>> entry_info(const std::string& name) const;

    // Removes the entry `name` in this folder: a file, a link (never its
    // target) or a folder, with everything in it when `with_content` (links
    // inside removed, not entered; else a folder must be empty). Nothing there
    // is success. Error: the OS error text.
    Status remove_entry(const std::string& name, bool with_content = true) const;

    // Creates a new file with a unique temporary name (`prefix`, the process id,
    // "-" and a counter) in this folder, exclusively and never through a link;
    // returns it open for writing, and its name.
    Result<std::pair<File, std::string>> create_temp(uint32_t permissions = 0600,
                                                     std::string_view prefix = ".kivo-tmp-") const;

    // Renames the entry `name` of this folder to `to_name` in `to` (this folder
    // or another), replacing a file or a link there, never writing through it.
    // Error: the OS error text.
    Status move_to(const std::string& name, const ConfinedFolder& to,
                   const std::string& to_name) const;

    // Renames `temp_name` over `name` in this folder. A file or a link at `name`
    // is replaced, never written through; a folder there fails with the OS text.
    Status replace(const std::string& temp_name, const std::string& name) const;

    // Removes the file `name` in this folder (a temporary after a failure).
    Status remove_file(const std::string& name) const;

    // The full path of `name` in this folder, for messages.
    std::filesystem::path path_of(const std::string& name) const;

    // The full path of this folder.
    const std::filesystem::path& path() const { return m_path; }

    // Flushes this folder's entries to the disk (Windows: nothing, NTFS
    // journals its metadata).
    Status sync() const;

    ConfinedFolder(ConfinedFolder&& other) noexcept;
    ConfinedFolder& operator=(ConfinedFolder&& other) noexcept;
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;
    ~ConfinedFolder();

  private:
    ConfinedFolder(intptr_t handle, std::filesystem::path path)
        : m_handle(handle), m_path(std::move(path)) {}
    void close();
    Result<ConfinedFolder> walk_below(const std::filesystem::path& relative, bool create,
                                      BelowFailure& why) const;

    static constexpr intptr_t k_closed = -1;
    intptr_t m_handle = k_closed;  // a folder's file descriptor or HANDLE
    std::filesystem::path m_path;
};

// The text of a component that a confined walk refuses.
std::string not_a_plain_folder_text(const std::filesystem::path& path);

}  // namespace kivo
