// File-system helpers over std::filesystem, with the OS error text form. Only
// the error_code overloads of std::filesystem are used: nothing here throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/result.h"

namespace kivo {

namespace fs = std::filesystem;

// The final path of an existing file-system object: links resolved; on Windows
// "C:\..." within 260 characters and the extended-length form ("\\?\C:\...")
// past them (compare two with path_below). Error: the OS error text.
Result<fs::path> canonical_path(const fs::path& path);

// The one form in which two canonical paths are compared: the path itself on
// POSIX, the extended-length form ("\\?\C:\...") on Windows.
fs::path comparable_path_form(const fs::path& path);

// The part of `path` below `folder` (empty when the two are the same), or none
// when `path` is neither `folder` nor inside it. Both are canonical paths
// (canonical_path), compared component by component in one form: Windows
// gives "C:\x" for a path within 260 characters and "\\?\C:\x..." past them.
std::optional<fs::path> path_below(const fs::path& folder, const fs::path& path);

// True when the object's metadata can be read (links followed).
bool can_examine(const fs::path& path);

// Sets the permission bits of a file or folder (links followed). Windows keeps
// one bit of its own: without the owner's write bit (0200) the entry becomes
// read-only, with it the read-only attribute goes; works past 260 characters.
// Error: the OS error text.
Status set_permissions(const fs::path& path, unsigned mode);

// True when nothing at all is at the name: no file, folder or link (a link that
// leads nowhere is something), or a file stands where a folder on the way should
// be. Links are never followed. When the name cannot be examined for another
// reason, false: the caller's next step meets and reports the real error.
// Windows: works past 260 characters.
bool is_absent(const fs::path& path);

// True for a symbolic link, and on Windows for any name-surrogate reparse
// point (symbolic links, junctions). Such entries are neither listed nor followed.
bool is_link_entry(const fs::directory_entry& entry);

// Metadata of a path from the OS's own stat record (times far from today never
// overflow); with LinkPolicy::refuse a link is reported as Kind::link (lstat).
// Error: the OS error text.
Result<FileInfo> file_info(const fs::path& path, LinkPolicy links);

// Nothing at the name, or a regular file (a link is not followed): what a
// file Kivo keeps for itself (the catalog, the lock) may be, so that nothing
// is written wherever a link leads or waited on at a FIFO. Error: "'{path}'
// is a symbolic link, not a regular file" (or "a folder", "a FIFO, socket or
// device"). A name that cannot be examined passes: opening it says why.
Status check_regular_or_absent(const fs::path& path);

// Makes `folder` and every missing folder above it; true when `folder` itself
// was made, false when a folder (or a link to one) was there already. A file
// where a folder is needed fails as "not a directory" (POSIX ENOTDIR, Windows
// ERROR_DIRECTORY); a link that leads nowhere fails as "already exists" (EEXIST,
// ERROR_ALREADY_EXISTS) and its target is never made.
// Windows: works past 260 characters. Error: the OS error text.
Result<bool> make_folders(const fs::path& folder);

// Removes one file, link (never its target) or empty folder. Nothing at the
// path (a file where a folder on the way should be included) counts as removed. Windows: works past
// 260 characters, and a read-only file goes as well. Error: the OS error text (a folder with
// entries fails).
Status remove_entry(const fs::path& path);

// Flushes a folder's entries (names created or renamed in it) to the disk.
// Windows: nothing to do, NTFS journals its metadata. Error: the OS error text.
Status sync_folder(const fs::path& folder);

// The second half of File::begin_sync: flushes the closed file at `path` to
// the disk (POSIX: opened read-only, a link at the name refused, then fsync;
// Windows: begin_sync flushed it already). Error: the OS error text.
Status finish_sync(const fs::path& path);

// The whole file as bytes. Error: the OS error text.
Result<std::string> read_file(const fs::path& path);

// The whole of a regular file (links followed) of at most `limit` bytes, for
// a file a user may have replaced by anything: a FIFO or a device is refused
// on the open handle ("Not a regular file"), never waited on or read without
// end, and a larger file fails with "The file is larger than {limit}" (in
// MiB, KiB or bytes). With `opened`, the metadata of the file read is left
// there (its permission bits, for a file that should be private).
// Error: the OS error text.
Result<std::string> read_regular_file(const fs::path& path, uint64_t limit,
                                      FileInfo* opened = nullptr);

// Creates or truncates the file and writes the bytes. Error: the OS error text.
Status write_file(const fs::path& path, std::string_view bytes);

// Writes the bytes to a temporary file in the same folder, then renames it over
// `path`, so a reader sees either the old or the new content. Error: the OS error text.
Status write_file_atomic(const fs::path& path, std::string_view bytes);

// Renames `from` to `to`, replacing an existing file at `to` atomically.
Status replace_file(const fs::path& from, const fs::path& to);

// A name for a temporary file in the folder of `target`, unique among processes.
fs::path sibling_temp_path(const fs::path& target);

// A short file name for a temporary file, unique among processes and threads:
// `prefix`, the process id, "-" and a counter.
std::string unique_temp_name(std::string_view prefix = ".kivo-tmp-");

// The id of the running process.
unsigned long process_id();

// This machine's name as the system knows it (the host name), or an empty
// text when the system gives none.
std::string machine_name();

// A second name `link` for the file `existing` (a hard link), on the same
// volume. Error: the OS error text (another volume, a file system without
// hard links, something at `link`).
Status make_hard_link(const fs::path& existing, const fs::path& link);

}  // namespace kivo
