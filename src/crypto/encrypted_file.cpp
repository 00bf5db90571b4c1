// Encrypted files are streamed block by block, so memory stays bounded whatever
// the file size. Output goes to a temporary file beside the destination that is
// renamed into place only when complete (and, for decryption, authenticated).
#include "crypto/encrypted_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "crypto/primitives.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/thread_slot.h"

namespace kivo {

namespace {

// Layout of a file: the magic fills bytes 0 to 3, the salt 4 to 19, the nonce 20 to 31, so the
// ciphertext starts at 32 and the tag closes the file. The three writers and readers below share
// these offsets; moving one makes existing files unreadable.
constexpr char k_magic[4] = {'K', 'I', 'V', 'O'};
constexpr size_t k_salt_offset = 4;
constexpr size_t k_nonce_offset = 20;
constexpr size_t k_header_size = 32;
constexpr size_t k_tag_size = 16;
constexpr size_t k_block_size = 256 * 1024;

// Neither Argon2 setting is stored in the file. Changing the memory (19456 KiB, 19 MiB) or the
// passes gives another key for the same password and salt, and files sealed before would no longer
// open.
constexpr uint32_t k_argon2_memory_kib = 19456;
constexpr uint32_t k_argon2_passes = 2;

// The cipher's own error text, for failures found before the cipher is asked: a source over the
// size limit, or a file too short to hold a tag.
std::string cipher_text() {
    return std::string(k_cipher_error);
}

// Clears secret bytes when the scope ends, whichever way it ends: the first
// `size` bytes, widened by cover() as more of the buffer is used.
class WipeOnExit {
  public:
    // Keeps a bare pointer, so the buffer must outlive this object and must not be reallocated
    // meanwhile. Declared after its buffer, it is destroyed first and wipes memory that is still
    // alive.
    WipeOnExit(void* data, size_t size) : m_data(data), m_size(size) {}
    ~WipeOnExit() { wipe(m_data, m_size); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

    // Only ever widens: after blocks of 262144 and then 37856 bytes, the full 262144 are still
    // wiped.
    void cover(size_t size) { m_size = std::max(m_size, size); }

  private:
    void* m_data;
    size_t m_size;
};

// Stream buffers stay with their thread from file to file: a run or restore of
// many small files otherwise allocated, faulted in and handed back fresh
// 256 KiB blocks for every file, which cost more system time than the
// streaming itself. Plaintext is wiped from them after every file.
struct StreamBuffers {
    std::vector<uint8_t> plain;   // plaintext: read for encryption, or decrypted
    std::vector<uint8_t> cipher;  // ciphertext read for decryption
};

// The calling thread's buffers, made on its first file.
StreamBuffers& thread_stream_buffers() {
    static ThreadOwned<StreamBuffers> per_thread;
    StreamBuffers* buffers = per_thread.get();
    if (buffers == nullptr) {
        // Callers get a reference and need no null check; running out of memory reaches them as
        // the same exception either way.
        throw std::bad_alloc();  // as growing the buffers would
    }
    return *buffers;
}

// Grows the buffer when it is too small and never shrinks it. Growing may move the storage, so a
// pointer from an earlier call on the same buffer is valid only until a larger size is asked for.
// Encryption asks for one block, decryption for a block plus 16 bytes.
uint8_t* kept_buffer(std::vector<uint8_t>& buffer, size_t size) {
    if (buffer.size() < size) {
        buffer.resize(size);
    }
    return buffer.data();
}

// A file written beside `destination` and renamed over it by commit(); removed
// when dropped uncommitted.
class PendingFile {
  public:
    // Settles the two paths and leaves creating the file to open(), which lets decrypt_file
    // declare its output before it knows whether the source is worth decrypting.
    explicit PendingFile(const fs::path& destination)
        : m_destination(destination), m_path(sibling_temp_path(destination)) {}

    ~PendingFile() {
        // The handle is closed before the removal, since a platform may refuse to delete a file
        // that is still open.
        m_file.reset();
        // Without a successful open() whatever lies at the temporary path is not ours to delete,
        // and after commit() the file has moved to the destination.
        if (m_opened && !m_committed) {
            (void)remove_entry(m_path);
        }
    }

    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    Status open() {
        auto file = File::create(m_path);
        KIVO_TRY(file);
        m_file = std::move(file.value());
        // Set after creation succeeded, so a failed create leaves the destructor nothing to
        // remove.
        m_opened = true;
        return {};
    }

    // Needs a successful open() first: m_file is dereferenced without a check.
    Status write(const uint8_t* data, size_t size) { return m_file->write(data, size); }

    // Closes (its flush begun first when asked) and renames into place.
    Status commit(Durability durability) {
        // Needs the open handle, so it comes before the close. This only starts the flush; whoever
        // needs the data on disk calls finish_sync on the destination afterwards, as seal_text and
        // reseal_file do.
        if (durability == Durability::flush_begun) {
            KIVO_TRY(m_file->begin_sync());
        }
        // A close can report a write error that was held back until then, so its result decides
        // whether the rename happens at all.
        Status closed = m_file->close();
        if (!closed) {
            return closed;
        }
        Status replaced = replace_file(m_path, m_destination);
        if (!replaced) {
            return replaced;
        }
        // Set last: if the close or the rename fails, the destructor still removes the temporary
        // file and the destination keeps its old content.
        m_committed = true;
        return {};
    }

  private:
    fs::path m_destination;
    fs::path m_path;
    std::optional<File> m_file;
    bool m_opened = false;
    bool m_committed = false;
};

}  // namespace

// The same password and salt give the same key, which is how a reader rebuilds it from the salt in
// the header. The result holds the key itself, so each caller in this file puts a WipeOnExit on it
// right after checking for an error.
Result<AesKey> derive_key(std::string_view password, const Salt& salt) {
    AesKey key{};
    Status derived =
        argon2id(password, salt, k_argon2_memory_kib, k_argon2_passes, key.data(), key.size());
    if (!derived) {
        return error("Argon2 key derivation failed: " + derived.error());
    }
    return key;
}

Result<EncryptedFileInfo> encrypt_file(const fs::path& source, const fs::path& destination,
                                       std::string_view password) {
    auto input = File::open_read(source, LinkPolicy::refuse);
    if (!input) {
        return error("Failed to read source file: " + input.error());
    }
    return encrypt_open_file(*input, destination, password);
}

Result<EncryptedFileInfo> encrypt_open_file(File& source, const fs::path& destination,
                                            std::string_view password, Durability durability) {
    const std::string read_failed = "Failed to read source file: ";
    const std::string write_failed = "Failed to write encrypted file: ";
    const std::string cipher_failed = "AES-256-GCM encryption failed: ";

    auto size = source.size();
    if (!size) {
        return error(read_failed + size.error());
    }
    // Checked before the key is derived and the temporary file is created, so an oversized source
    // costs neither.
    if (*size > k_gcm_max_plaintext) {
        return error(cipher_failed + cipher_text());
    }

    // Both are drawn anew for each file. With a new salt the key differs from file to file even
    // under one password, so a key and nonce pair is not reused.
    Salt salt{};
    GcmNonce nonce{};
    // Salt first, then nonce.
    Status drawn = random_bytes(salt.data(), salt.size());
    if (drawn) {
        drawn = random_bytes(nonce.data(), nonce.size());
    }
    if (!drawn) {
        return error("Secure random generator failed: " + drawn.error());
    }
    auto key = derive_key(password, salt);
    KIVO_TRY(key);
    WipeOnExit wipe_key(key->data(), key->size());

    uint8_t header[k_header_size];
    std::memcpy(header, k_magic, sizeof k_magic);
    std::memcpy(header + k_salt_offset, salt.data(), salt.size());
    std::memcpy(header + k_nonce_offset, nonce.data(), nonce.size());
    PendingFile output(destination);
    // `step` carries the first failure: each later action runs only while it is still good, and
    // one check at the end reports it.
    Status step = output.open();
    if (step) {
        step = output.write(header, sizeof header);
    }
    if (!step) {
        return error(write_failed + step.error());
    }

    AesGcmEncryptor cipher(*key, nonce);
    Sha256 hash;
    uint8_t* block = kept_buffer(thread_stream_buffers().plain, k_block_size);
    // Starts at zero bytes and is widened as blocks arrive, so a small file does not pay for
    // wiping the whole 256 KiB.
    WipeOnExit wipe_block(block, 0);
    int64_t plain_size = 0;
    for (;;) {
        auto count = source.read(block, k_block_size);
        if (!count) {
            wipe_block.cover(k_block_size);  // a failed read may have filled some of it
            return error(read_failed + count.error());
        }
        if (*count == 0) {
            break;
        }
        wipe_block.cover(*count);
        // The hash must take the block before the cipher does: update() writes the ciphertext over
        // the plaintext in the same buffer.
        hash.update(block, *count);
        plain_size += static_cast<int64_t>(*count);
        if (Status sealed = cipher.update(block, *count, block); !sealed) {
            return error(cipher_failed + sealed.error());
        }
        if (Status written = output.write(block, *count); !written) {
            return error(write_failed + written.error());
        }
    }
    auto tag = cipher.finish();
    if (!tag) {
        return error(cipher_failed + tag.error());
    }
    // The tag exists only after the last block and goes at the very end. An empty source thus
    // gives a file of 32 + 0 + 16 = 48 bytes.
    step = output.write(tag->data(), tag->size());
    if (step) {
        step = output.commit(durability);
    }
    if (!step) {
        return error(write_failed + step.error());
    }

    EncryptedFileInfo info;
    info.salt_hex = to_hex(salt);
    info.nonce_hex = to_hex(nonce);
    info.sha256_hex = to_hex(hash.finish());
    // Counted from the bytes read, not taken from the size asked at the start, so it agrees with
    // the hash even if the source changed length in between.
    info.plain_size = plain_size;
    return info;
}

Result<DecryptedInfo> decrypt_stream(const fs::path& source, std::string_view password,
                                     const PlaintextSink& sink) {
    Result<File> input = File::open_read(source, LinkPolicy::refuse);
    if (!input) {
        return error("Failed to read encrypted file: " + input.error());
    }
    return decrypt_open_stream(*input, password, sink);
}

Result<DecryptedInfo> decrypt_open_stream(File& opened, std::string_view password,
                                          const PlaintextSink& sink) {
    const std::string read_failed = "Failed to read encrypted file: ";
    const std::string write_failed = "Failed to write decrypted file: ";
    const std::string cipher_failed(k_decryption_failed_prefix);

    File* input = &opened;
    uint8_t header[k_header_size];
    auto header_size = input->read_fully(header, sizeof header);
    if (!header_size) {
        return error(read_failed + header_size.error());
    }
    // The length is checked before the magic is compared, so memcmp looks only at bytes that were
    // read. Both checks precede the key derivation, so a foreign file is turned away without its
    // cost.
    if (*header_size < k_header_size) {
        return error("Encrypted file is corrupted or too small");
    }
    if (std::memcmp(header, k_magic, sizeof k_magic) != 0) {
        return error("Invalid file format: not a Kivo encrypted file");
    }
    Salt salt{};
    GcmNonce nonce{};
    // Altering the salt or the nonce in the file leads to another key or key stream, which shows
    // up below as a tag that does not verify.
    std::memcpy(salt.data(), header + k_salt_offset, salt.size());
    std::memcpy(nonce.data(), header + k_nonce_offset, nonce.size());
    auto key = derive_key(password, salt);
    KIVO_TRY(key);
    WipeOnExit wipe_key(key->data(), key->size());

    // The tag is the last 16 bytes: every read keeps the newest 16 bytes back
    // until the next read shows whether more ciphertext follows them.
    AesGcmDecryptor cipher(*key, nonce);
    Sha256 hash;
    int64_t plain_size = 0;
    StreamBuffers& buffers = thread_stream_buffers();
    // Room for the 16 bytes held back plus one full block read behind them.
    uint8_t* buffer = kept_buffer(buffers.cipher, k_tag_size + k_block_size);
    uint8_t* plain = kept_buffer(buffers.plain, k_tag_size + k_block_size);
    WipeOnExit wipe_plain(plain, 0);
    size_t held = 0;
    for (;;) {
        auto count = input->read(buffer + held, k_block_size);
        if (!count) {
            return error(read_failed + count.error());
        }
        if (*count == 0) {
            break;
        }
        // For 300000 bytes of plaintext, 300016 bytes follow the header. With full reads, the
        // first brings 262144, of which 262128 are decrypted and 16 held; the next brings 37872,
        // making 37888 available and 37872 ready. That adds up to 300000, and the 16 bytes left
        // are the tag.
        size_t available = held + *count;
        // Nothing can be decrypted yet, as all of it may be the tag. The next read is appended
        // behind these bytes.
        if (available <= k_tag_size) {
            held = available;
            continue;
        }
        size_t ready = available - k_tag_size;
        wipe_plain.cover(ready);
        if (Status opened = cipher.update(buffer, ready, plain); !opened) {
            return error(ErrorKind::wrong_password, cipher_failed + opened.error());
        }
        hash.update(plain, ready);
        plain_size += static_cast<int64_t>(ready);
        if (Status written = sink(plain, ready); !written) {
            return error(write_failed + written.error());
        }
        // memmove, because the ranges overlap when fewer than 16 bytes were ready, as after a
        // short read.
        std::memmove(buffer, buffer + ready, k_tag_size);
        held = k_tag_size;
    }
    // A file of 40 bytes has a whole header but only 8 bytes after it, too few for a tag. It is
    // reported like any other copy that does not authenticate.
    if (held < k_tag_size) {
        return error(ErrorKind::wrong_password, cipher_failed + cipher_text());
    }
    GcmTag tag{};
    std::memcpy(tag.data(), buffer, tag.size());
    // The sink already has all the plaintext by now; this check decides whether it counts, so no
    // info is returned before it passes.
    if (Status verified = cipher.finish(tag); !verified) {
        return error(ErrorKind::wrong_password, cipher_failed + verified.error());
    }
    DecryptedInfo info;
    info.sha256_hex = to_hex(hash.finish());
    info.plain_size = plain_size;
    return info;
}

Status decrypt_file(const fs::path& source, const fs::path& destination,
                    std::string_view password) {
    // The destination is opened only once the header was read, so a foreign
    // or truncated file leaves no temporary behind.
    PendingFile output(destination);
    bool opened = false;
    Status open_failure;
    Result<DecryptedInfo> decrypted =
        decrypt_stream(source, password, [&](const uint8_t* data, size_t size) -> Status {
            // Runs on the first block of plaintext. The sink returns the bare error text, since
            // decrypt_open_stream puts "Failed to write decrypted file: " in front of it.
            if (!opened) {
                open_failure = output.open();
                if (!open_failure) {
                    return open_failure;
                }
                opened = true;
            }
            return output.write(data, size);
        });
    // On a wrong password or a damaged file this returns before commit(), and the destructor of
    // `output` removes the plaintext written so far.
    KIVO_TRY(decrypted);
    // An empty plaintext never reaches the sink, so the empty file is created here; commit() needs
    // an open one.
    if (!opened) {
        if (Status created = output.open(); !created) {
            return error("Failed to write decrypted file: " + created.error());
        }
    }
    if (Status committed = output.commit(Durability::cached); !committed) {
        return error("Failed to write decrypted file: " + committed.error());
    }
    return {};
}

Status seal_text(std::string_view text, const fs::path& destination, std::string_view password) {
    const std::string write_failed = "Failed to write encrypted file: ";
    const std::string cipher_failed = "AES-256-GCM encryption failed: ";
    Salt salt{};
    GcmNonce nonce{};
    Status drawn = random_bytes(salt.data(), salt.size());
    if (drawn) {
        drawn = random_bytes(nonce.data(), nonce.size());
    }
    if (!drawn) {
        return error("Secure random generator failed: " + drawn.error());
    }
    auto key = derive_key(password, salt);
    KIVO_TRY(key);
    WipeOnExit wipe_key(key->data(), key->size());

    // Built whole in memory at its exact size: a text of 20 bytes takes 32 + 20 + 16 = 68. The
    // vector is not resized later, so the pointer kept for wiping stays valid.
    std::vector<uint8_t> sealed(k_header_size + text.size() + k_tag_size);
    WipeOnExit wipe_sealed(sealed.data(), sealed.size());
    std::memcpy(sealed.data(), k_magic, sizeof k_magic);
    std::memcpy(sealed.data() + k_salt_offset, salt.data(), salt.size());
    std::memcpy(sealed.data() + k_nonce_offset, nonce.data(), nonce.size());
    AesGcmEncryptor cipher(*key, nonce);
    if (Status done = cipher.update(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                    sealed.data() + k_header_size);
        !done) {
        return error(cipher_failed + done.error());
    }
    auto tag = cipher.finish();
    if (!tag) {
        return error(cipher_failed + tag.error());
    }
    std::memcpy(sealed.data() + k_header_size + text.size(), tag->data(), tag->size());
    PendingFile output(destination);
    Status step = output.open();
    if (step) {
        step = output.write(sealed.data(), sealed.size());
    }
    if (step) {
        step = output.commit(Durability::flush_begun);
    }
    // On the disk before anything relies on it: a password change writes the
    // check value last.
    if (step) {
        // The file already bears its final name, so the flush is finished on `destination`. An
        // error from here on is reported although the rename has taken place.
        step = finish_sync(destination);
    }
    if (step) {
        // The rename is a change to the folder, which has to be flushed too for the new name to
        // survive a power loss.
        step = sync_folder(destination.parent_path());
    }
    if (!step) {
        return error(write_failed + step.error());
    }
    return {};
}

Result<std::string> open_sealed_text(const fs::path& source, std::string_view password) {
    constexpr size_t k_most = 64 * 1024;
    std::string text;
    Result<DecryptedInfo> opened =
        decrypt_stream(source, password, [&](const uint8_t* data, size_t size) -> Status {
            // Tested before appending, so the text never grows past the limit; exactly 65536 bytes
            // still pass.
            if (text.size() + size > k_most) {
                return error("Sealed text too long");
            }
            text.append(reinterpret_cast<const char*>(data), size);
            return {};
        });
    if (!opened) {
        // The sink may have received plaintext before the failure, unauthenticated or cut short;
        // it is wiped rather than left in freed memory.
        wipe(text.data(), text.size());
        // The kind is passed on along with the text, so callers can still tell a wrong password
        // from a file that cannot be read.
        return error(opened.kind(), opened.error());
    }
    return text;
}

Status reseal_file(const fs::path& path, std::string_view old_password,
                   std::string_view new_password) {
    const std::string read_failed = "Failed to read encrypted file: ";
    const std::string write_failed = "Failed to write encrypted file: ";
    const std::string cipher_failed(k_decryption_failed_prefix);
    Result<File> input = File::open_read(path, LinkPolicy::refuse);
    if (!input) {
        return error(read_failed + input.error());
    }
    uint8_t header[k_header_size];
    auto header_size = input->read_fully(header, sizeof header);
    if (!header_size) {
        return error(read_failed + header_size.error());
    }
    if (*header_size < k_header_size) {
        return error("Encrypted file is corrupted or too small");
    }
    if (std::memcmp(header, k_magic, sizeof k_magic) != 0) {
        return error("Invalid file format: not a Kivo encrypted file");
    }
    Salt salt{};
    GcmNonce nonce{};
    std::memcpy(salt.data(), header + k_salt_offset, salt.size());
    std::memcpy(nonce.data(), header + k_nonce_offset, nonce.size());
    auto old_key = derive_key(old_password, salt);
    KIVO_TRY(old_key);
    WipeOnExit wipe_old(old_key->data(), old_key->size());
    // Both keys come from the one salt in the header, so each call costs two Argon2 derivations,
    // done before any output file exists.
    auto new_key = derive_key(new_password, salt);
    KIVO_TRY(new_key);
    WipeOnExit wipe_new(new_key->data(), new_key->size());

    // The output is built beside the very file being read, which stays in place under its name
    // until commit().
    PendingFile output(path);
    Status step = output.open();
    if (step) {
        // The old header is copied byte for byte, which is what keeps the salt and nonce
        // unchanged.
        step = output.write(header, sizeof header);
    }
    if (!step) {
        return error(write_failed + step.error());
    }
    AesGcmDecryptor opener(*old_key, nonce);
    AesGcmEncryptor sealer(*new_key, nonce);
    StreamBuffers& buffers = thread_stream_buffers();
    uint8_t* buffer = kept_buffer(buffers.cipher, k_tag_size + k_block_size);
    uint8_t* plain = kept_buffer(buffers.plain, k_tag_size + k_block_size);
    WipeOnExit wipe_plain(plain, 0);
    size_t held = 0;
    for (;;) {
        // The same hold-back as in decrypt_open_stream: the last 16 bytes are the old tag and must
        // not be sealed again as if they were content.
        auto count = input->read(buffer + held, k_block_size);
        if (!count) {
            return error(read_failed + count.error());
        }
        if (*count == 0) {
            break;
        }
        size_t available = held + *count;
        if (available <= k_tag_size) {
            held = available;
            continue;
        }
        size_t ready = available - k_tag_size;
        wipe_plain.cover(ready);
        if (Status opened = opener.update(buffer, ready, plain); !opened) {
            return error(ErrorKind::wrong_password, cipher_failed + opened.error());
        }
        // Encrypts in place, so the plaintext of this block is gone from the buffer before it is
        // written out. A failure here is not of the kind wrong_password, which is kept for the old
        // key's side.
        if (Status sealed = sealer.update(plain, ready, plain); !sealed) {
            return error("AES-256-GCM encryption failed: " + sealed.error());
        }
        if (Status written = output.write(plain, ready); !written) {
            return error(write_failed + written.error());
        }
        std::memmove(buffer, buffer + ready, k_tag_size);
        held = k_tag_size;
    }
    if (held < k_tag_size) {
        return error(ErrorKind::wrong_password, cipher_failed + cipher_text());
    }
    GcmTag tag{};
    std::memcpy(tag.data(), buffer, tag.size());
    // Must come before the new tag is written and the file committed. Otherwise damaged content
    // would receive a valid tag under the new password, and the damage could no longer be
    // detected.
    if (Status verified = opener.finish(tag); !verified) {
        return error(ErrorKind::wrong_password, cipher_failed + verified.error());
    }
    auto new_tag = sealer.finish();
    if (!new_tag) {
        return error("AES-256-GCM encryption failed: " + new_tag.error());
    }
    step = output.write(new_tag->data(), new_tag->size());
    if (step) {
        step = output.commit(Durability::flush_begun);
    }
    if (step) {
        // After the rename the new file is found at `path`, so the flush begun in commit() is
        // completed there.
        step = finish_sync(path);
    }
    if (!step) {
        return error(write_failed + step.error());
    }
    return {};
}

}  // namespace kivo
