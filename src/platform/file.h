// An open file for streaming reads or writes, with OS error texts. Closed when
// it goes out of scope; close() reports what a late write failure says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace kivo {

// Whether opening or examining a path follows a link at its last component.
enum class LinkPolicy { follow, refuse };

// What the OS says about a file, read from its own stat record (64-bit seconds),
// so times far from today never overflow.
struct FileInfo {
    enum class Kind { regular, directory, link, other };
    Kind kind = Kind::other;
    uint64_t size = 0;
    int64_t mtime_seconds = 0;  // whole seconds since 1970, rounded down, may be negative
    int64_t mtime_nanoseconds =
        0;  // the part of the time below the second, as precise as the OS keeps it
    uint32_t permissions = 0;  // POSIX mode & 07777; Windows: 0444 when read-only else 0666
};

// Whether users other than the owner may read the file, by its metadata: on
// POSIX its group or others read bit; on Windows false, since who may read a
// file is in its access list, which FileInfo does not hold.
bool others_may_read(const FileInfo& info);

// The text of a refused open: the path is there but is no regular file.
inline constexpr const char* k_not_regular_file = "Not a regular file";

// Whether a new file's flush to the disk is begun before it is closed
// (File::begin_sync; the caller finishes it with finish_sync), or its bytes
// are left to the system's cache.
enum class Durability { cached, flush_begun };

class File {
  public:
    // Opens an existing file for reading. With LinkPolicy::refuse a link at the
    // last component is not followed and anything but a regular file fails with
    // "Not a regular file"; the check is made on the opened handle, so a file
    // swapped for a link after it was listed is never followed, and a FIFO never
    // blocks the open. Error: the OS error text; of kind not_found when nothing
    // is at the name (with LinkPolicy::refuse).
    static Result<File> open_read(const std::filesystem::path& path,
                                  LinkPolicy links = LinkPolicy::follow);

    // Opens an existing regular file for reading, links followed; anything
    // else (a FIFO, a device, a folder) fails with "Not a regular file". The
    // kind is checked on the opened handle, and a FIFO never blocks the open.
    // Error: the OS error text.
    static Result<File> open_regular(const std::filesystem::path& path);

    // Creates the file, or truncates an existing one, for writing. `permissions`
    // are the POSIX bits of a new file (the umask applies); Windows ignores them.
    static Result<File> create(const std::filesystem::path& path, uint32_t permissions = 0666);

    // Creates a new file that must not exist yet; a link at the name is never
    // followed (it counts as existing). Error: the OS error text.
    static Result<File> create_new(const std::filesystem::path& path, uint32_t permissions = 0600);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Reads at most `size` bytes with one OS read (an interrupted read is
    // retried) and returns the count. The count may be below `size` anywhere in
    // the file (pipes, network and FUSE file systems hand out what they have);
    // only 0 means the end. Error: the OS error text.
    Result<size_t> read(void* buffer, size_t size);

    // Reads until `size` bytes are in or the file ends; returns the count, below
    // `size` only at the end. Error: the OS error text.
    Result<size_t> read_fully(void* buffer, size_t size);

    // Writes all bytes. Error: the OS error text.
    Status write(const void* data, size_t size);

    // Moves the write position `count` bytes on without writing them: the
    // bytes passed over read as zeros and, where the file system keeps holes,
    // take no space (Windows marks the file sparse first; where it cannot, it
    // fills them in). Error: the OS error text.
    Status skip(uint64_t count);

    // Sets the file's size: a file cut short loses its tail, one made longer
    // ends in zeros (a hole, as skip leaves). Error: the OS error text.
    Status set_size(uint64_t size);

    // The file's current size in bytes.
    Result<uint64_t> size();

    // The metadata of the open file. Error: the OS error text.
    Result<FileInfo> info();

    // Sets the permission bits exactly (the umask does not apply); Windows sets
    // the read-only attribute when no write bit is given.
    Status set_permissions(uint32_t permissions);

    // Sets the modification time, and the access time to the same, in whole
    // seconds since 1970 (negative allowed).
    Status set_modification_time(int64_t seconds);

    // Flushes the file's data and metadata to the disk (fsync, FlushFileBuffers).
    Status sync();

    // The first half of making a freshly written file durable, just before it
    // is closed: Windows flushes it now (FlushFileBuffers: a file made
    // read-only afterwards cannot be opened again to be flushed); POSIX only
    // starts writing it back (Linux: sync_file_range), and finish_sync (fs.h)
    // flushes it later by its name, when the system has mostly written it and
    // many flushes can wait side by side. Error: the OS error text.
    Status begin_sync();

    // Closes the file. Error: the OS error text.
    Status close();

  private:
    friend class ConfinedFolder;  // creates files relative to an open folder

    File(intptr_t handle, const std::filesystem::path& path) : m_handle(handle) {
        remember_path(path);
    }
    void remember_path(const std::filesystem::path& path);

    static constexpr intptr_t k_closed = -1;
    intptr_t m_handle = k_closed;  // a file descriptor or a HANDLE
    // Kept only while test faults are installed, for their path filter.
    std::string m_fault_path;
};

}  // namespace kivo
