// ConfinedFolder: writing below a root never goes through a planted link.
#include "platform/confined_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The refusal names the path where the walk stopped, not the whole path that was asked for, so the
// tests can tell at which part it ended.
std::string refused(const fs::path& path) {
    return "'" + path_to_text(path) + "' is a link or not a folder; a restore never follows links";
}

// Writes `content` through a temporary and renames it over `name`.
Status write_confined(const ConfinedFolder& folder, const std::string& name,
                      const std::string& content) {
    // On success this is a pair of the open file and its name within the folder. The name is
    // needed later, since replace works on names below the folder and not on the open file.
    auto temp = folder.create_temp();
    if (!temp) {
        return error(temp.error());
    }
    auto& [file, temp_name] = *temp;
    if (Status written = file.write(content.data(), content.size()); !written) {
        return written;
    }
    // Closed before the rename, because a write error may come to light only at the close. Until
    // replace is called, whatever stands under the final name is untouched.
    if (Status closed = file.close(); !closed) {
        return closed;
    }
    return folder.replace(temp_name, name);
}

TEST(ConfinedFolder, CreatesNestedFoldersAndWritesIntoThem) {
    test::TempDir dir;
    // A missing root is an error and is not created, unlike the folders below it, which open_below
    // makes.
    auto root = ConfinedFolder::open_root(dir / "dest-link");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), "No such file or directory (os error 2)");
    fs::create_directory(dir / "dest");
    // The root itself was chosen by the user: a link there is followed.
    fs::create_directory_symlink(dir / "dest", dir / "dest-link");
    root = ConfinedFolder::open_root(dir / "dest-link");
    ASSERT_TRUE(root) << root.error();
    auto below = root->open_below(fs::path("a") / "b" / "c");
    ASSERT_TRUE(below) << below.error();
    // The paths handed out keep the root as it was given, with the link in them, rather than the
    // folder it leads to.
    EXPECT_EQ(below->path_of("f"), dir / "dest-link" / "a" / "b" / "c" / "f");
    ASSERT_TRUE(write_confined(*below, "f", "content"));
    ASSERT_TRUE(below->sync());
    // Read through the real folder, which shows that the link at the root was followed and that
    // the three missing levels were made inside its target.
    EXPECT_EQ(test::read_text(dir / "dest" / "a" / "b" / "c" / "f"), "content");
    // Opening it again finds what is there.
    auto again = root->open_below(fs::path("a") / "b");
    // Only the levels that were asked for are opened: "a/b" ends one level above the folder of the
    // first call.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path(), dir / "dest-link" / "a" / "b");
}

TEST(ConfinedFolder, RefusesLinksAndFilesOnTheWayAndCreatesNothingBeyond) {
    // Each case asks for a path below dest whose last part must not be created, and gives the part
    // at which the walk has to stop.
    struct Case {
        std::string name;
        fs::path relative;
        fs::path refused_at;  // relative to dest
    };
    // Taking "real/inner/y": "real" is a plain folder and is passed, "inner" is a link, so the
    // error names "real/inner" and no "y" is made. The last case is stopped at its first "..",
    // although "real/.." would still be dest; followed to the end, the path would make "v" beside
    // dest.
    const std::vector<Case> cases = {
        {"link to a folder", fs::path("src") / "x", "src"},
        {"link deeper down", fs::path("real") / "inner" / "y", fs::path("real") / "inner"},
        {"dangling link", fs::path("dangling") / "z", "dangling"},
        {"file where a folder belongs", fs::path("file") / "w", "file"},
        {"parent folder", fs::path("real") / ".." / ".." / "v", fs::path("real") / ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directories(dir / "dest" / "real");
        fs::create_directory(dir / "elsewhere");
        fs::create_directory_symlink(dir / "elsewhere", dir / "dest" / "src");
        fs::create_directory_symlink(dir / "elsewhere", dir / "dest" / "real" / "inner");
        // The target does not exist, so a walk that took the link for a missing folder and
        // followed it could create "gone" outside the root.
        fs::create_directory_symlink(dir / "gone", dir / "dest" / "dangling");
        test::write_text(dir / "dest" / "file", "keep");
        auto root = ConfinedFolder::open_root(dir / "dest");
        ASSERT_TRUE(root);
        auto below = root->open_below(c.relative);
        ASSERT_FALSE(below);
        EXPECT_EQ(below.error(), refused(dir / "dest" / c.refused_at));
        // One check for each way out: through a link to a folder, through a dangling link, and
        // upwards by "..".
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_FALSE(fs::exists(dir / "gone"));
        EXPECT_FALSE(fs::exists(dir / "v"));
    }
}

// A rename replaces the entry in the folder, which here is the link itself. Opening ".env" for
// writing instead would have followed the link and overwritten the victim file.
TEST(ConfinedFolder, ReplaceSwapsOutAPlantedLinkAndLeavesItsTargetAlone) {
    test::TempDir dir;
    fs::create_directory(dir / "dest");
    test::write_text(dir / "victim", "precious");
    fs::create_symlink(dir / "victim", dir / "dest" / ".env");
    auto root = ConfinedFolder::open_root(dir / "dest");
    ASSERT_TRUE(root);
    ASSERT_TRUE(write_confined(*root, ".env", "restored"));
    EXPECT_EQ(test::read_text(dir / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "dest" / ".env"));
    EXPECT_EQ(test::read_text(dir / "dest" / ".env"), "restored");
    EXPECT_EQ(fs::directory_iterator(dir / "dest")->path().filename(), ".env");
}

// A file cannot be renamed over a folder, not even an empty one. The failed replace leaves the
// temporary under its own name, so the caller has to remove it.
TEST(ConfinedFolder, ReplacingAFolderFailsAndATemporaryCanBeDropped) {
    test::TempDir dir;
    fs::create_directories(dir / "dest" / "taken");
    auto root = ConfinedFolder::open_root(dir / "dest");
    ASSERT_TRUE(root);
    auto temp = root->create_temp();
    ASSERT_TRUE(temp);
    const std::string temp_name = temp->second;
    ASSERT_TRUE(temp->first.close());
    Status replaced = root->replace(temp_name, "taken");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "Is a directory (os error 21)");
    // Succeeds once, which proves that the temporary was still there; the second call then reports
    // the missing file as an error.
    ASSERT_TRUE(root->remove_file(temp_name));
    EXPECT_EQ(root->remove_file(temp_name).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(fs::directory_iterator(dir / "dest")->path().filename(), "taken");
}

TEST(ConfinedFolder, TemporaryNamesDoNotCollideAcrossThreads) {
    test::TempDir dir;
    fs::create_directory(dir / "dest");
    auto root = ConfinedFolder::open_root(dir / "dest");
    ASSERT_TRUE(root);
    constexpr int k_threads = 4;
    constexpr int k_each = 50;
    // Sized before the threads start, and each thread appends to its own inner vector, so the
    // names need no lock. The threads share the root, whose way of choosing names is what is
    // tested.
    std::vector<std::vector<std::string>> names(k_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        // The index is captured by value, since the loop changes it while the threads run;
        // everything else is shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; ++i) {
                auto temp = root->create_temp();
                // A failed creation is not reported here; it leaves a name out, and the count
                // below then falls short.
                if (temp) {
                    names[t].push_back(temp->second);
                }
            }
        });
    }
    // The names may be read only after every thread has ended.
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> unique;
    for (const auto& list : names) {
        unique.insert(list.begin(), list.end());
    }
    // The set drops duplicates, so 4 threads with 50 names each give 200 only if every creation
    // succeeded and no name came twice.
    EXPECT_EQ(unique.size(), static_cast<size_t>(k_threads * k_each));
    size_t on_disk = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "dest")) {
        ++on_disk;
    }
    // The temporaries stay on disk after their file objects are gone, so the folder must hold one
    // entry for each name.
    EXPECT_EQ(on_disk, unique.size());
}

// Reading below a root: a folder or file is opened only as itself, and what
// stands in the way is told apart (nothing there, a link or the wrong kind).
TEST(ConfinedFolder, OpensExistingFilesForReadingWithoutFollowingLinks) {
    test::TempDir dir;
    fs::create_directories(dir / "dest" / "real");
    test::write_text(dir / "dest" / "real" / "file.txt", "content");
    test::write_text(dir / "elsewhere" / "secret.txt", "secret");
    fs::create_directory_symlink(dir / "elsewhere", dir / "dest" / "real" / "inner");
    fs::create_symlink(dir / "dest" / "real" / "file.txt", dir / "dest" / "linkfile");
    fs::create_symlink(dir / "gone", dir / "dest" / "dangling");
    test::write_text(dir / "dest" / "plainfile", "x");
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
    // here, so an open that waited would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "dest" / "fifo").c_str(), 0600), 0);
    auto root = ConfinedFolder::open_root(dir / "dest");
    ASSERT_TRUE(root) << root.error();

    struct Case {
        const char* name;
        fs::path folder;  // below the root; empty: the root itself
        std::string file;
        std::optional<BelowFailure> failure;  // none: opened
    };
    // An entry that exists but is of the wrong kind is not_plain; absent is kept for a name that
    // is not there. The dangling link therefore counts as not_plain, since the link itself exists
    // although its target does not.
    const std::vector<Case> cases = {
        {"a file in a folder", "real", "file.txt", std::nullopt},
        {"a link to a folder on the way", fs::path("real") / "inner", "secret.txt",
         BelowFailure::not_plain},
        {"a file where a folder belongs", "plainfile", "x", BelowFailure::not_plain},
        {"a missing folder", "missing", "x", BelowFailure::absent},
        {"a missing file", "real", "missing.txt", BelowFailure::absent},
        {"a link to a file", "", "linkfile", BelowFailure::not_plain},
        {"a dangling link", "", "dangling", BelowFailure::not_plain},
        {"a pipe", "", "fifo", BelowFailure::not_plain},
        {"a folder", "", "real", BelowFailure::not_plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects this value, so a failure that forgot to set the reason would not pass.
        BelowFailure why = BelowFailure::other;
        std::optional<ConfinedFolder> below;
        if (!c.folder.empty()) {
            auto opened = root->open_existing_below(c.folder, why);
            if (!opened) {
                // The case ends here when the folder is what cannot be opened. A case that expects
                // success must not reach this point, hence the check before the reason is read.
                ASSERT_TRUE(c.failure.has_value()) << opened.error();
                EXPECT_EQ(why, *c.failure) << opened.error();
                continue;
            }
            below.emplace(std::move(opened).value());
        }
        // Both arms are objects of the same type, so the reference binds to one of them and no
        // folder is copied.
        const ConfinedFolder& folder = below ? *below : *root;
        auto file = folder.open_file_read(c.file, why);
        if (!c.failure) {
            ASSERT_TRUE(file) << file.error();
            char buffer[16] = {};
            // The file has 7 bytes and the buffer 16: reaching the end early is not an error, and
            // the count returned says how much of the buffer is filled.
            auto got = file->read_fully(buffer, sizeof buffer);
            ASSERT_TRUE(got);
            EXPECT_EQ(std::string(buffer, *got), "content");
            continue;
        }
        ASSERT_FALSE(file);
        EXPECT_EQ(why, *c.failure) << file.error();
        // The refused kinds share one fixed text, whatever the entry is. For a missing file only
        // the reason is compared, not the wording.
        if (*c.failure == BelowFailure::not_plain) {
            EXPECT_EQ(file.error(), k_not_regular_file);
        }
    }
    // Nothing was made on the way.
    EXPECT_FALSE(fs::exists(dir / "dest" / "missing"));
}

// Reading and removing below a folder: an existing folder is opened without
// creating anything, an entry is seen as itself, and a link is never followed.
TEST(ConfinedFolder, ReadsAndRemovesEntriesWithoutFollowingLinks) {
    test::TempDir dir;
    fs::create_directories(dir / "dest" / "real" / "inner");
    fs::create_directory(dir / "elsewhere");
    test::write_text(dir / "elsewhere" / "secret", "outside");
    test::write_text(dir / "dest" / "real" / "inner" / "copy", "ours");
    fs::create_directory_symlink(dir / "elsewhere", dir / "dest" / "real" / "linked");
    fs::create_symlink(dir / "elsewhere" / "secret", dir / "dest" / "real" / "file-link");
    auto root = ConfinedFolder::open_root(dir / "dest");
    ASSERT_TRUE(root);

    struct Case {
        fs::path relative;
        std::string error;
    };
    // The first two stop at an entry of the wrong kind, which the message names. The third meets
    // nothing at all and gets the plain system error, where open_below would have created the
    // folder.
    const std::vector<Case> cases = {
        {fs::path("real") / "linked", refused(dir / "dest" / "real" / "linked")},
        {fs::path("real") / "inner" / "copy", refused(dir / "dest" / "real" / "inner" / "copy")},
        {fs::path("missing") / "x", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative.string());
        auto opened = root->open_existing(c.relative);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(dir / "dest" / "missing"));

    auto real = root->open_existing("real");
    ASSERT_TRUE(real) << real.error();
    // Looks at the entry itself, so the link is reported as a link and not as the folder it leads
    // to.
    auto link_info = real->entry_info("linked");
    ASSERT_TRUE(link_info && link_info->has_value());
    EXPECT_EQ((*link_info)->kind, FileInfo::Kind::link);
    // A name that does not exist is a successful answer without a value, so callers must check
    // both the result and the optional inside it.
    auto none = real->entry_info("nothing");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // The target is a readable regular file, so the refusal can come only from the link.
    auto through = real->open_read("file-link");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), "Not a regular file");
    auto inner = real->open_existing("inner");
    ASSERT_TRUE(inner);
    auto copy = inner->open_read("copy");
    ASSERT_TRUE(copy) << copy.error();
    char bytes[8] = {};
    // The buffer is larger than the file, so the count of 4 also shows that the whole file was
    // read.
    ASSERT_EQ(copy->read_fully(bytes, sizeof bytes).value(), 4u);
    EXPECT_EQ(std::string(bytes, 4), "ours");

    // A folder goes with what it holds; a link inside goes, its target stays.
    fs::create_directory_symlink(dir / "elsewhere", dir / "dest" / "real" / "inner" / "deep");
    // With false as the second argument only an empty folder can be removed, and this one is left
    // as it was. The default used next removes the contents as well.
    EXPECT_EQ(root->remove_entry("real", false).error(), "Directory not empty (os error 39)");
    ASSERT_TRUE(root->remove_entry("real"));
    EXPECT_FALSE(fs::exists(dir / "dest" / "real"));
    // The removed folder held links to this file and to its folder at two depths; following any of
    // them would have deleted it.
    EXPECT_EQ(test::read_text(dir / "elsewhere" / "secret"), "outside");
    EXPECT_TRUE(root->remove_entry("real"));  // nothing there is success
}

}  // namespace
}  // namespace kivo
