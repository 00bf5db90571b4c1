/*
 * Tests password-based file encryption end to end: key derivation against fixed vectors, the
 * sealed layout, round trips, rejected input, file-system failures, injected faults and parallel
 * use. The usual path writes a plaintext into a temporary folder, seals it with encrypt_file,
 * opens it with decrypt_file and compares the bytes. Failure tests compare the exact error text
 * and check the folder's listing, so a leftover output file shows up. The offsets come from one
 * layout: 4 bytes "KIVO", 16 of salt, 12 of nonce, the ciphertext, then a 16-byte tag, which makes
 * 48 bytes more than the plaintext.
 */
#include "crypto/encrypted_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "crypto/primitives.h"
#include "crypto_fixtures.h"
#include "platform/file_faults.h"
#include "platform/os_error.h"
#include "support/skip_on_windows.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using test::listing;
using test::noise;
using test::read_text;
using test::TempDir;
using test::write_text;

// Shared by the wrong password, a changed byte after the magic, and a body too short to hold salt,
// nonce and tag: the tests require that a caller cannot tell these apart.
const std::string k_check_password =
    "AES-256-GCM decryption failed: check your password: wrong password or damaged data";

// The range is not checked here, so offset + size must stay within `bytes`; callers assert the
// file size first.
std::string hex_of(const std::string& bytes, size_t offset, size_t size) {
    return to_hex(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, size);
}

// Encrypts `plain` from a file into `encrypted`; fails the test on error.
EncryptedFileInfo seal(const TempDir& dir, const std::string& plain, const fs::path& encrypted,
                       std::string_view password) {
    // The plaintext stays behind as "plain", so listings taken after this call include it, and the
    // disk-fault test encrypts that same file again. A second call in the same folder overwrites
    // it.
    write_text(dir / "plain", plain);
    auto info = encrypt_file(dir / "plain", encrypted, password);
    EXPECT_TRUE(info.ok()) << info.error();
    // EXPECT does not stop the test, and a function that returns a value cannot use ASSERT. The
    // empty record avoids calling value() on a failed result.
    return info.ok() ? info.value() : EncryptedFileInfo{};
}

// Keys computed by the reference Argon2 library (libargon2, argon2id_hash_raw)
// with 19456 KiB, 2 passes, 1 lane, 32 bytes.
TEST(DeriveKey, MatchesReferenceArgon2id) {
    struct Case {
        std::string password;
        std::string salt;
        std::string key;
    };
    const Salt counting = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // "counting" is a marker for the byte sequence 0 to 15 above, not the salt itself. Any other
    // salt text is copied byte for byte and must be exactly 16 characters long, as
    // "somesaltsomesalt" is, or the copy would not fit the Salt.
    const std::vector<Case> cases = {
        {"", "counting", "31548c3f7ac123313b17ce8558728d7a646713a864818d8ed9bb99771b7b1a4c"},
        {"password", "counting",
         "39903a34cd393876436e671cd690dfe8ab9ce7b13459a7e04ec0e4f0694ddb0d"},
        // Non-ASCII and a trailing space: the bytes are used unchanged.
        {"p\xC3\xA4ssw\xC3\xB6rd ", "counting",
         "b821a1249a5ce5b1813f081af08ea494839e9097fd6efd378986e6e156445ea9"},
        {"password", "somesaltsomesalt",
         "2b5dc4054886ec957ef59c73b661c54dd6fb274590b278f657c6d96aac8fa6d1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password + " / " + c.salt);
        Salt salt = counting;
        if (c.salt != "counting") {
            std::copy(c.salt.begin(), c.salt.end(), salt.begin());
        }
        auto key = derive_key(c.password, salt);
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_EQ(to_hex(*key), c.key);
    }
}

TEST(EncryptedFile, EmptyFileBecomesFortyEightBytesAndComesBack) {
    TempDir dir;
    auto info = seal(dir, "", dir / "sealed", "pw");
    const std::string sealed = read_text(dir / "sealed");
    // With no ciphertext only the fixed parts remain: 4 + 16 + 12 + 16 = 48.
    ASSERT_EQ(sealed.size(), 48u);
    EXPECT_EQ(sealed.substr(0, 4), "KIVO");
    EXPECT_EQ(info.plain_size, 0);
    EXPECT_EQ(info.sha256_hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Old content at the destination makes the empty result meaningful: a decryption that had
    // nothing to write and so left the file alone would still show "previous content".
    write_text(dir / "out", "previous content");
    Status opened = decrypt_file(dir / "sealed", dir / "out", "pw");
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(fs::exists(dir / "out"));
    EXPECT_EQ(read_text(dir / "out"), "");
}

TEST(EncryptedFile, SameInputTwiceGivesDifferentFilesThatBothDecrypt) {
    TempDir dir;
    const std::string plain = "the same content";
    auto first = seal(dir, plain, dir / "one", "pw");
    auto second = seal(dir, plain, dir / "two", "pw");

    for (const auto& [name, info] : {std::pair{"one", first}, std::pair{"two", second}}) {
        SCOPED_TRACE(name);
        const std::string sealed = read_text(dir / name);
        ASSERT_EQ(sealed.size(), plain.size() + 48);
        EXPECT_EQ(sealed.substr(0, 4), "KIVO");
        // The salt fills bytes 4 to 19 and the nonce bytes 20 to 31. The record must repeat what
        // is really in the file, at two hex digits a byte: 32 and 24 characters.
        EXPECT_EQ(info.salt_hex, hex_of(sealed, 4, 16));
        EXPECT_EQ(info.nonce_hex, hex_of(sealed, 20, 12));
        EXPECT_EQ(info.salt_hex.size(), 32u);
        EXPECT_EQ(info.nonce_hex.size(), 24u);

        Status opened = decrypt_file(dir / name, dir / "out", "pw");
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(read_text(dir / "out"), plain);
    }
    // Both values must be fresh for each call. Repeating a nonce under the same key breaks GCM,
    // and a repeated salt would give the same key for the same password.
    EXPECT_NE(first.salt_hex, second.salt_hex);
    EXPECT_NE(first.nonce_hex, second.nonce_hex);
}

TEST(EncryptedFile, ManyBlocksRoundTripAndTheRecordDescribesThePlaintext) {
    TempDir dir;
    // Several MiB, not a multiple of any power-of-two block size.
    const std::string plain = noise(3 * 1024 * 1024 + 12345);
    write_text(dir / "sealed", std::string(plain.size() * 2, 'x'));  // replaced, not kept
    auto info = seal(dir, plain, dir / "sealed", "a longer password");
    EXPECT_EQ(info.plain_size, static_cast<int64_t>(plain.size()));
    EXPECT_EQ(info.sha256_hex, to_hex(sha256(plain)));
    // The old destination was twice as long as the plaintext, so a tail left from it would show
    // here: 3158073 + 48 = 3158121 bytes are expected, not 6316146.
    EXPECT_EQ(fs::file_size(dir / "sealed"), plain.size() + 48);

    write_text(dir / "out", std::string(plain.size() * 2, 'y'));
    Status opened = decrypt_file(dir / "sealed", dir / "out", "a longer password");
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
    // data.
    EXPECT_TRUE(read_text(dir / "out") == plain);
}

TEST(EncryptedFile, OneThreadsFilesOfEverySizeInTurnEachComeBackExactly) {
    // A thread's stream buffers go from file to file: a small file after a
    // large one must carry nothing of the large one, either way.
    TempDir dir;
    // The order matters: large before small shows stale bytes, and 0 follows a file that had
    // content. 262160 and 262143 lie just above and just below 256 KiB.
    const size_t sizes[] = {300000, 10, 0, 256 * 1024 + 16, 256 * 1024 - 1, 5};
    for (size_t size : sizes) {
        // Seeding with the size gives each file its own bytes, so data carried over from another
        // file cannot match by chance.
        const std::string plain = noise(size, static_cast<uint32_t>(size));
        auto info = seal(dir, plain, dir / "sealed", "pw");
        EXPECT_EQ(info.sha256_hex, to_hex(sha256(plain))) << size;
        Status opened = decrypt_file(dir / "sealed", dir / "out", "pw");
        ASSERT_TRUE(opened.ok()) << size << ": " << opened.error();
        EXPECT_TRUE(read_text(dir / "out") == plain) << size;
    }
}

TEST(EncryptedFile, WrongPasswordOrAnyChangedByteFailsAndWritesNothing) {
    TempDir dir;
    const std::string plain = "ab";
    seal(dir, plain, dir / "sealed", "right");
    const std::string sealed = read_text(dir / "sealed");
    write_text(dir / "existing", "keep me");
    const auto before = listing(dir.path());

    // The wrong password is tried with a destination that does not exist, the damaged files with
    // one that does. Together they show that a failure neither creates a file nor touches an old
    // one.
    Status wrong = decrypt_file(dir / "sealed", dir / "out", "wrong");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), k_check_password);
    EXPECT_EQ(listing(dir.path()), before);

    // Starts after the magic, because a change there gives the format error instead. The file has
    // 2 + 48 = 50 bytes, so offsets 4 to 49 cover the salt, the nonce, both ciphertext bytes and
    // the tag.
    for (size_t offset = 4; offset < sealed.size(); ++offset) {
        SCOPED_TRACE(offset);
        std::string damaged = sealed;
        // Flips one bit in a new copy of the intact file, so damage does not add up from one round
        // to the next.
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0x01);
        write_text(dir / "sealed", damaged);
        Status opened = decrypt_file(dir / "sealed", dir / "existing", "right");
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), k_check_password);
        EXPECT_EQ(read_text(dir / "existing"), "keep me");
        EXPECT_EQ(listing(dir.path()), before);
    }
}

TEST(EncryptedFile, FormatChecksComeInOrder) {
    struct Case {
        std::string content;
        std::string error;
    };
    const std::string too_small = "Encrypted file is corrupted or too small";
    const std::string not_ours = "Invalid file format: not a Kivo encrypted file";
    // Size is checked before the magic: 31 bytes are too small even when they start with "KIVO",
    // while 32 bytes of 'a' get as far as the magic check. With a good magic, 40 and 47 bytes pass
    // both checks but fall short of 48, and must give the password error. The last two rows show
    // that all four letters count, and their case too.
    const std::vector<Case> cases = {
        {"", too_small},
        {"KIVO" + std::string(27, 'a'), too_small},
        {std::string(31, 'a'), too_small},
        {"KIVO" + std::string(36, 'a'), k_check_password},  // shorter than salt, nonce and tag
        {"KIVO" + std::string(43, 'a'), k_check_password},
        {std::string(32, 'a'), not_ours},
        {"KIVX" + noise(100), not_ours},
        {"kivo" + noise(100), not_ours},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.size());
        write_text(dir / "sealed", c.content);
        Status opened = decrypt_file(dir / "sealed", dir / "out", "pw");
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"sealed"});
    }
}

// Folder layout for the file-system failures: a plain file, a folder, and a
// file called "file" that stands where a folder is expected.
struct FsCase {
    std::string source;
    std::string destination;
    std::string error;
};

void prepare_fs_cases(const TempDir& dir, const std::string& source_content) {
    write_text(dir / "source", source_content);
    write_text(dir / "file", "not a folder");
    fs::create_directory(dir / "folder");
    // The target is not created, so following the link would give "No such file or directory". The
    // expected "Not a regular file" shows that the link itself is examined.
    fs::create_symlink(dir / "gone", dir / "dangling");
}

TEST(EncryptedFile, EncryptReportsFileSystemFailuresAndLeavesNoFile) {
    KIVO_SKIP_ON_WINDOWS("the standard library cannot make symbolic links here");
    const std::string read = "Failed to read source file: ";
    const std::string write = "Failed to write encrypted file: ";
    // The numbers are Linux errno values. The last name has 256 characters, one more than common
    // file systems allow; DestinationNameAtTheLengthLimitWorks covers 255.
    const std::vector<FsCase> cases = {
        {"missing", "out", read + "No such file or directory (os error 2)"},
        // Neither side follows a link: a link is never read through.
        {"dangling", "out", read + "Not a regular file"},
        {"folder", "out", read + "Not a regular file"},
        {"source", "missing/out", write + "No such file or directory (os error 2)"},
        {"source", "file/out", write + "Not a directory (os error 20)"},
        {"source", "folder", write + "Is a directory (os error 21)"},
        {"source", std::string(256, 'n'), write + "File name too long (os error 36)"},
    };
    TempDir dir;
    prepare_fs_cases(dir, "content");
    const auto before = listing(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination.substr(0, 20));
        auto info = encrypt_file(dir / c.source, dir / c.destination, "pw");
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error(), c.error);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

TEST(EncryptedFile, DecryptReportsFileSystemFailuresAndLeavesNoFile) {
    KIVO_SKIP_ON_WINDOWS("the standard library cannot make symbolic links here");
    const std::string read = "Failed to read encrypted file: ";
    const std::string write = "Failed to write decrypted file: ";
    const std::vector<FsCase> cases = {
        {"missing", "out", read + "No such file or directory (os error 2)"},
        // Neither side follows a link: a link is never read through.
        {"dangling", "out", read + "Not a regular file"},
        {"folder", "out", read + "Not a regular file"},
        {"sealed", "missing/out", write + "No such file or directory (os error 2)"},
        {"sealed", "file/out", write + "Not a directory (os error 20)"},
        {"sealed", "folder", write + "Is a directory (os error 21)"},
        {"sealed", std::string(256, 'n'), write + "File name too long (os error 36)"},
    };
    TempDir dir;
    prepare_fs_cases(dir, "content");
    // Sealed before the listing is taken, so "sealed" belongs to the expected state and the
    // destination cases start from a valid source.
    ASSERT_TRUE(encrypt_file(dir / "source", dir / "sealed", "pw").ok());
    const auto before = listing(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination.substr(0, 20));
        Status opened = decrypt_file(dir / c.source, dir / c.destination, "pw");
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

// Reads that hand out a few bytes at a time, or are interrupted, still give
// the whole file: the header too is read until it is complete.
TEST(EncryptedFile, ShortAndInterruptedReadsRoundTrip) {
    KIVO_SKIP_ON_WINDOWS("interrupted reads (EINTR) are POSIX's");
    TempDir dir;
    const std::string plain = noise(20000, 3);
    FileFaultPlan plan;
    // At 7 bytes a read, the 32 bytes ahead of the ciphertext take five reads, so a header taken
    // from a single read would be incomplete.
    plan.max_read_chunk = 7;
    plan.read_eintr_count = 3;
    // Stays in scope to the end of the test, so it spans both the encryption and the decryption.
    ScopedFileFaults faults(plan);
    auto info = seal(dir, plain, dir / "sealed", "pw");
    EXPECT_EQ(info.plain_size, static_cast<int64_t>(plain.size()));
    EXPECT_EQ(info.sha256_hex, to_hex(sha256(plain)));
    Status opened = decrypt_file(dir / "sealed", dir / "out", "pw");
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(read_text(dir / "out") == plain);
}

TEST(EncryptedFile, InjectedDiskFaultsGiveTheOsTextAndLeaveNoFile) {
    struct Case {
        std::string name;
        bool decrypting;
        FileFaultPlan plan;
        std::string error;
    };
    FileFaultPlan disk_full;
    // Well below the 5000 bytes each case handles, so the disk fills up midway and a partly
    // written output has to be cleaned up.
    disk_full.write_fail_after = 1000;
    FileFaultPlan unreadable;
#ifdef _WIN32
    // Faults are the platform's own codes: ERROR_DISK_FULL and ERROR_CRC.
    disk_full.write_error = 112;
    unreadable.read_error = 23;
    const std::string no_space = os_error_text(112);
    const std::string io_error = os_error_text(23);
    const std::vector<Case> cases = {
        {"encrypt, disk full", false, disk_full, "Failed to write encrypted file: " + no_space},
        {"encrypt, read error", false, unreadable, "Failed to read source file: " + io_error},
        {"decrypt, disk full", true, disk_full, "Failed to write decrypted file: " + no_space},
        {"decrypt, read error", true, unreadable, "Failed to read encrypted file: " + io_error},
    };
#else
    disk_full.write_error = ENOSPC;
    unreadable.read_error = EIO;
    const std::vector<Case> cases = {
        {"encrypt, disk full", false, disk_full,
         "Failed to write encrypted file: No space left on device (os error 28)"},
        {"encrypt, read error", false, unreadable,
         "Failed to read source file: Input/output error (os error 5)"},
        {"decrypt, disk full", true, disk_full,
         "Failed to write decrypted file: No space left on device (os error 28)"},
        {"decrypt, read error", true, unreadable,
         "Failed to read encrypted file: Input/output error (os error 5)"},
    };
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        seal(dir, noise(5000, 4), dir / "sealed", "pw");
        const auto before = listing(dir.path());
        // Must come after the sealing and the listing: the setup needs working files. It ends with
        // each round, so the next setup runs without faults.
        ScopedFileFaults faults(c.plan);
        std::string failure;
        if (c.decrypting) {
            Status opened = decrypt_file(dir / "sealed", dir / "out", "pw");
            ASSERT_FALSE(opened.ok());
            failure = opened.error();
        } else {
            auto info = encrypt_file(dir / "plain", dir / "out", "pw");
            ASSERT_FALSE(info.ok());
            failure = info.error();
        }
        EXPECT_EQ(failure, c.error);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

TEST(EncryptedFile, DestinationNameAtTheLengthLimitWorks) {
    TempDir dir;
    // The longest name common file systems accept. A working file named after the destination plus
    // a suffix would be too long here.
    const std::string longest(255, 'n');
    seal(dir, "content", dir / longest, "pw");
    // Dropping one 'n' and adding "m" keeps 255 characters but gives a name different from the
    // source.
    Status opened = decrypt_file(dir / longest, dir / (longest.substr(1) + "m"), "pw");
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(read_text(dir / (longest.substr(1) + "m")), "content");
}

TEST(EncryptedFile, SourceBeyondTheCipherLimitIsRefusedBeforeWriting) {
    TempDir dir;
    // Sparse: no disk space is used, and the size check comes before any reading.
    std::error_code ec;
    write_text(dir / "huge", "");
    // One byte over the limit, the smallest size that must be refused.
    fs::resize_file(dir / "huge", k_gcm_max_plaintext + 1, ec);
#ifdef _WIN32
    // Wine grows a file only as far as the disk has free space for it.
    if (ec) {
        GTEST_SKIP() << "no sparse file of 64 GiB here: " << ec.message();
    }
#endif
    ASSERT_FALSE(ec) << ec.message();
    auto info = encrypt_file(dir / "huge", dir / "sealed", "pw");
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "AES-256-GCM encryption failed: wrong password or damaged data");
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"huge"});
}

TEST(EncryptedFile, ThreadsEncryptAndDecryptSideBySide) {
    TempDir dir;
    constexpr int k_threads = 4;
    std::vector<std::string> plains;
    for (int i = 0; i < k_threads; ++i) {
        // Each thread gets its own length and seed, so data mixed up between threads would show as
        // a mismatch.
        plains.push_back(noise(300000 + i, static_cast<uint32_t>(i)));
        write_text(dir / ("plain" + std::to_string(i)), plains.back());
    }
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::string> results(k_threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < k_threads; ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            const std::string n = std::to_string(i);
            auto info = encrypt_file(dir / ("plain" + n), dir / ("sealed" + n), "pw" + n);
            Status opened = info ? decrypt_file(dir / ("sealed" + n), dir / ("out" + n), "pw" + n)
                                 : Status(error(info.error()));
            // A failure puts its error text in the slot, which then differs from the plaintext and
            // is printed by the check after the join.
            results[i] = opened ? read_text(dir / ("out" + n)) : opened.error();
        });
    }
    for (auto& thread : threads) {
        // Joining makes the results visible to this thread; destroying a thread that is still
        // joinable would end the program.
        thread.join();
    }
    for (int i = 0; i < k_threads; ++i) {
        EXPECT_TRUE(results[i] == plains[i]) << i << ": " << results[i].substr(0, 80);
    }
}

}  // namespace
}  // namespace kivo
