// Off-site copies through the real binary and a real rclone: a local-path
// remote and WebDAV and SFTP servers on 127.0.0.1 that the tests start. The
// machine is lost (home and archive folder deleted), a new home is set up, and
// every session comes back from the remote byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto/primitives.h"
#include "platform/process.h"
#include "support/kivo_home.h"
#include "support/pty_session.h"
#include "support/rclone_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The laptop and the new machine both hand over this one password through KIVO_PASSWORD, because
// the encrypted copies made on the first have to open on the second.
constexpr const char* k_password = "correct horse";

enum class RemoteKind { local_path, webdav, sftp };

// Supplies the last part of the generated test names. GoogleTest accepts just letters, digits and
// underscores there, and two kinds must not share a name.
std::string kind_name(RemoteKind kind) {
    switch (kind) {
        case RemoteKind::local_path:
            return "LocalPath";
        case RemoteKind::webdav:
            return "WebDav";
        case RemoteKind::sftp:
            return "Sftp";
    }
    // Reached only by a value outside the enumerators. GoogleTest rejects an empty parameter name,
    // so such a value would show up when the tests are registered.
    return "";
}

// Overwrites or adds the named files and leaves others in `folder` alone, so a second call
// describes just the changes of a later session. Keys may have several levels, as in
// deep/a/b/plan.md, and nothing here creates the parent folders beforehand.
void write_files(const fs::path& folder, const Files& files) {
    for (const auto& [relative, content] : files) {
        test::write_text(folder / relative, content);
    }
}

// Every file below `folder` with its bytes, folders and the .kivo.ignore a run
// writes (and leaves out) left out.
Files files_below(const fs::path& folder) {
    Files files;
    for (const auto& [name, bytes] : test::tree_bytes(folder, {".kivo.ignore"})) {
        // tree_bytes marks a folder by this value in place of bytes. A test file with exactly this
        // text as its content would be dropped as well, and an empty folder lost in a restore goes
        // unnoticed.
        if (bytes != "<folder>") {
            files[name] = bytes;
        }
    }
    return files;
}

// Every byte of every file below `folder`, for searching.
std::string all_bytes_below(const fs::path& folder) {
    std::string all;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        // Names are searched as well as contents, since a leaked file name need not occur inside
        // any file. Just the last path component goes in, and the newline keeps it from running
        // into the bytes that follow.
        all += entry.path().filename().string() + "\n";
        if (entry.is_regular_file()) {
            all += test::read_text(entry.path());
        }
    }
    return all;
}

// Runs its tests once per RemoteKind. Whatever the kind, what the remote stores ends up below
// m_served on this disk, so a test can copy through m_remote and then read the stored bytes
// directly.
class Offsite : public test::KivoHomeTest, public ::testing::WithParamInterface<RemoteKind> {
  protected:
    void SetUp() override {
        const fs::path served = m_temp / "served";
        fs::create_directories(served);
        std::string config;
        switch (GetParam()) {
            case RemoteKind::local_path:
                // A plain path needs neither a server nor an rclone section, so m_server stays
                // null and the config empty. The folder itself is not created here; the first copy
                // has to do that.
                m_remote = (served / "offsite").string();
                break;
            case RemoteKind::webdav:
            case RemoteKind::sftp:
                m_server = std::make_unique<test::RcloneServer>(
                    GetParam() == RemoteKind::webdav ? test::RcloneServer::Kind::webdav
                                                     : test::RcloneServer::Kind::sftp,
                    served);
                config = m_server->config_section("offsite");
                // The part before the colon must equal the section name passed to config_section
                // above, or rclone does not know the remote.
                m_remote = "offsite:laptop";
                break;
        }
        m_served = served;
        // Written even when empty. RCLONE_CONFIG points here, which keeps the rclone remotes of
        // whoever runs the tests out of play.
        test::write_text(rclone_config(), config);
    }

    fs::path rclone_config() const { return m_temp / "rclone.conf"; }
    fs::path served() const { return m_served; }

    // The machine this test calls the laptop: its home, archive and repositories.
    void set_up_laptop(const std::string& extra_config = {}) {
        test::write_text(config_file(), test::config_head(archive()) + extra_config +
                                            test::repository_table("notes", plain(), false, false) +
                                            test::repository_table("vault", secret(), true, false));
        fs::create_directories(archive());
    }
    fs::path plain() const { return m_temp / "src" / "notes"; }
    fs::path secret() const { return m_temp / "src" / "vault"; }

    // Takes the home as an argument so that the same environment serves the laptop and its
    // replacement. The unreachable bus address cuts the program off from the desktop session of
    // whoever runs the tests, and the password comes from the environment, so no prompt is needed.
    test::ProgramResult on(const fs::path& home, const std::vector<std::string>& args) const {
        test::ProgramOptions options;
        options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        options.env["RCLONE_CONFIG"] = rclone_config().string();
        options.env["KIVO_PASSWORD"] = k_password;
        return test::run_kivo(home, args, options);
    }
    test::ProgramResult laptop(const std::vector<std::string>& args) const {
        return on(home(), args);
    }

    std::string m_remote;
    fs::path m_served;
    // Owned by the fixture so that the server runs for the whole test. Being a member of the
    // derived class, it is destroyed before the inherited m_temp, which holds the folder it
    // serves.
    std::unique_ptr<test::RcloneServer> m_server;
};

TEST_P(Offsite, EveryRepositoryComesBackOnANewMachineAndNothingEncryptedIsReadable) {
    set_up_laptop();
    const Files first = {{"todo.txt", "buy milk\n"}, {"deep/a/b/plan.md", "step one\n"}};
    const Files secret_files = {{".env", "API_TOKEN=hunter2-xyzzy\n"},
                                {"keys/id_deploy", "-----BEGIN KEY-----\nabc\n"}};
    write_files(plain(), first);
    write_files(secret(), secret_files);
    fs::permissions(plain() / "todo.txt", fs::perms(0750));
    ASSERT_EQ(laptop({"run"}).exit_code, 0);
    // Snapshots are taken right after the run that archived them, because the sources are deleted
    // before anything is compared.
    const Files plain_v1 = files_below(plain());
    const Files secret_v1 = files_below(secret());
    // The second session changes one file, adds one and leaves deep/a/b/plan.md alone, so plain_v2
    // has three files where plain_v1 has two.
    write_files(plain(), {{"todo.txt", "buy milk and bread\n"}, {"new.txt", "later\n"}});
    ASSERT_EQ(laptop({"run"}).exit_code, 0);
    const Files plain_v2 = files_below(plain());

    test::ProgramResult copied = laptop({"copy", "--to", m_remote});
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
    EXPECT_NE(copied.out.find("Copied to " + m_remote + ": "), std::string::npos) << copied.out;

    // Nothing new: no file content goes again.
    test::ProgramResult again = laptop({"copy", "--to", m_remote});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // The leading colon and space anchor the number; without them "10 files" would also contain "0
    // files".
    EXPECT_NE(again.out.find(": 0 files, 0 B sent, "), std::string::npos) << again.out;

    // Nothing of the encrypted repository is readable on the remote: no path,
    // no file name, no content, no content hash.
    const std::string remote_bytes = all_bytes_below(served());
    for (const auto& [path, content] : secret_files) {
        SCOPED_TRACE(path);
        EXPECT_EQ(remote_bytes.find(path), std::string::npos);
        // all_bytes_below records names one component at a time, so a stored file called id_deploy
        // would escape the search for the full path keys/id_deploy.
        EXPECT_EQ(remote_bytes.find(fs::path(path).filename().string()), std::string::npos);
        EXPECT_EQ(remote_bytes.find(content), std::string::npos);
        // Objects of a plain repository are named by the SHA-256 of their content. The same naming
        // for an encrypted one would let anyone with a guess at the content confirm it.
        EXPECT_EQ(remote_bytes.find(to_hex(sha256(content))), std::string::npos);
        EXPECT_EQ(remote_bytes.find(to_hex(sha256(path))), std::string::npos);
    }
    EXPECT_EQ(remote_bytes.find(secret().string()), std::string::npos);

    // The laptop is gone.
    fs::remove_all(home());
    fs::remove_all(archive());
    fs::remove_all(m_temp / "src");
    const fs::path new_home = m_temp / "new-home";
    ASSERT_EQ(on(new_home, {"init", "--archive", (m_temp / "new-archive").string()}).exit_code, 0);

    test::ProgramResult listed = on(new_home, {"sessions", "--from", m_remote});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("Off-site copy at '" + m_remote + "': archive "), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("Sessions of repository: notes"), std::string::npos);
    EXPECT_NE(listed.out.find("Sessions of repository: vault"), std::string::npos);

    // One restore: the arguments added to the common ones, and the exact set of files that must
    // come back, no more and no fewer.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        Files expected;
    };
    Files only_deep = {{"deep/a/b/plan.md", "step one\n"}};
    const std::vector<Case> cases = {
        {"latest", {"--repo", "notes"}, plain_v2},
        {"older session", {"--repo", "notes", "--archive-id", "1"}, plain_v1},
        {"partial", {"--repo", "notes", "--include", "deep/"}, only_deep},
        {"encrypted", {"--repo", "vault"}, secret_v1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own per case, or files from an earlier restore would count in the
        // comparison.
        const fs::path dest = m_temp / "restored" / c.name;
        std::vector<std::string> args = {"restore", "--from", m_remote, "--dest", dest.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test::ProgramResult restored = on(new_home, args);
        ASSERT_EQ(restored.exit_code, 0) << restored.err;
        EXPECT_EQ(files_below(dest), c.expected);
    }
    // The mask keeps the nine read, write and execute bits and drops setuid, setgid and sticky,
    // which the file system may add.
    EXPECT_EQ(
        fs::status(m_temp / "restored" / "latest" / "todo.txt").permissions() & fs::perms::all,
        fs::perms(0750));

    test::ProgramResult verified = on(new_home, {"verify", "--from", m_remote});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}

// Puts a complete copy of session 1 on the remote, cuts copies of session 2 short at growing
// deadlines and restores after each one. The restore must give session 1 or session 2 in full, and
// a last undisturbed copy must bring everything up to date.
TEST_P(Offsite, ACopyStoppedAnywhereLeavesTheRemoteRestorableAndTheNextOneCompletes) {
    set_up_laptop();
    Files many;
    for (int i = 0; i < 300; ++i) {
        // 300 files of 20000 bytes make 6,000,000 bytes of source. The letter repeats every 26
        // files, so file0 and file26 both hold 20000 times 'a', and there are 26 distinct
        // contents.
        many["batch/file" + std::to_string(i) + ".txt"] = std::string(20000, char('a' + i % 26));
    }
    write_files(plain(), {{"todo.txt", "first\n"}});
    write_files(secret(), {{"s.txt", "secret\n"}});
    ASSERT_EQ(laptop({"run"}).exit_code, 0);
    // This copy must finish, since it is the state an interrupted one has to leave restorable. It
    // also covers vault, which the interrupted copies below leave out.
    ASSERT_EQ(laptop({"copy", "--to", m_remote}).exit_code, 0);
    const Files before = files_below(plain());
    write_files(plain(), many);
    write_files(plain(), {{"todo.txt", "second\n"}});
    ASSERT_EQ(laptop({"run"}).exit_code, 0);
    const Files after = files_below(plain());

    // Stopped (with rclone and all) at different points of the copy.
    int restores = 0;
    int stopped_midway = 0;
    // The remote is not reset between rounds, so each copy starts from what the previous one left
    // there, and a later round may find little or nothing to send.
    for (int deadline_ms : {150, 400, 700, 1000, 1500, 2500}) {
        SCOPED_TRACE(deadline_ms);
        // The environment repeats that of on(), because this call goes straight to run_process to
        // get a deadline.
        ProcessOptions options;
        options.environment["HOME"] = home().string();
        options.environment["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        options.environment["RCLONE_CONFIG"] = rclone_config().string();
        options.environment["KIVO_PASSWORD"] = k_password;
        options.deadline = std::chrono::milliseconds(deadline_ms);
        Result<ProcessOutput> stopped = run_process(
            test::kivo_binary(), {"copy", "--to", m_remote, "--repo", "notes"}, options);
        // Hitting the deadline is not an error of run_process: the result still holds a value and
        // timed_out tells the two apart.
        ASSERT_TRUE(stopped);
        stopped_midway += stopped->timed_out ? 1 : 0;

        const fs::path dest = m_temp / ("restored-" + std::to_string(deadline_ms));
        test::ProgramResult restored =
            laptop({"restore", "--from", m_remote, "--repo", "notes", "--dest", dest.string()});
        ASSERT_EQ(restored.exit_code, 0) << restored.err;
        const Files back = files_below(dest);
        EXPECT_TRUE(back == before || back == after) << back.size() << " files";
        ++restores;
    }
    EXPECT_EQ(restores, 6);
    // If every copy had finished within its deadline, the loop would have shown nothing about
    // interruption.
    EXPECT_GT(stopped_midway, 0);

    // Runs without cleaning up first, so it has to cope with whatever the stopped copies left on
    // the remote.
    test::ProgramResult completed = laptop({"copy", "--to", m_remote});
    ASSERT_EQ(completed.exit_code, 0) << completed.err;
    const fs::path dest = m_temp / "restored-last";
    ASSERT_EQ(laptop({"restore", "--from", m_remote, "--repo", "notes", "--dest", dest.string()})
                  .exit_code,
              0);
    EXPECT_EQ(files_below(dest), after);
    // The previous session still restores too.
    const fs::path older = m_temp / "restored-older";
    ASSERT_EQ(laptop({"restore", "--from", m_remote, "--repo", "notes", "--archive-id", "1",
                      "--dest", older.string()})
                  .exit_code,
              0);
    EXPECT_EQ(files_below(older), before);
}

// The last argument names the instances, giving Remotes/Offsite.<test>/WebDav and the like in
// place of a bare index.
INSTANTIATE_TEST_SUITE_P(Remotes, Offsite,
                         ::testing::Values(RemoteKind::local_path, RemoteKind::webdav,
                                           RemoteKind::sftp),
                         [](const auto& info) { return kind_name(info.param); });

// The rest on a local-path remote: what they check does not depend on the kind.
class OffsiteLocal : public test::KivoHomeTest {
  protected:
    // Also called again by configure(), so it has to work on a folder already in use: it rewrites
    // the config and both source files but leaves an existing archive as it is.
    void SetUp() override {
        test::write_text(rclone_config(), "");
        test::write_text(config_file(), test::config_head(archive()) + m_extra +
                                            test::repository_table("notes", plain(), false, false));
        fs::create_directories(archive());
        write_files(plain(), {{"todo.txt", "one\n"}, {"keep.txt", "kept\n"}});
    }
    void configure(const std::string& extra) {
        m_extra = extra;
        SetUp();
    }
    fs::path plain() const { return m_temp / "src" / "notes"; }
    fs::path rclone_config() const { return m_temp / "rclone.conf"; }
    std::string remote() const { return (m_temp / "offsite").string(); }
    // Where the object holding `content` lies on the remote.
    fs::path object_of(const std::string& content) const {
        const std::string name = to_hex(sha256(content));
        return m_temp / "offsite" / "notes" / "data" / name.substr(0, 2) / name;
    }

    // Unlike the other fixture it passes no password, since the repository configured here is not
    // encrypted.
    test::ProgramResult on(const fs::path& home_folder,
                           const std::vector<std::string>& args) const {
        test::ProgramOptions options;
        options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
        options.env["RCLONE_CONFIG"] = rclone_config().string();
        return test::run_kivo(home_folder, args, options);
    }
    test::ProgramResult kivo(const std::vector<std::string>& args) const {
        return on(home(), args);
    }

    std::string m_extra;
};

// Session 1 refers to "one" and "kept", session 2 to "two" and "kept". Forgetting session 1 frees
// just "one", while "kept" must survive because session 2 still needs it.
TEST_F(OffsiteLocal, ForgetThenCopyRemovesTheFreedCopiesRemotely) {
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    write_files(plain(), {{"todo.txt", "two\n"}});
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    ASSERT_EQ(kivo({"copy", "--to", remote()}).exit_code, 0);
    // Shows that object_of looks in the right place; otherwise the absence checked later would
    // prove nothing.
    EXPECT_TRUE(fs::exists(object_of("one\n")));

    ASSERT_EQ(kivo({"forget", "--repo", "notes", "--keep-last", "1"}).exit_code, 0);
    // The forget command is not given the remote; it is the next copy that carries the removal
    // over.
    ASSERT_EQ(kivo({"copy", "--to", remote()}).exit_code, 0);
    EXPECT_FALSE(fs::exists(object_of("one\n")));
    EXPECT_TRUE(fs::exists(object_of("two\n")));
    EXPECT_TRUE(fs::exists(object_of("kept\n")));
    const fs::path dest = m_temp / "restored";
    ASSERT_EQ(
        kivo({"restore", "--from", remote(), "--repo", "notes", "--dest", dest.string()}).exit_code,
        0);
    EXPECT_EQ(test::read_text(dest / "todo.txt"), "two\n");
}

TEST_F(OffsiteLocal, ARemoteHoldingAnotherArchiveIsRefusedWithOneLine) {
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    ASSERT_EQ(kivo({"copy", "--to", remote()}).exit_code, 0);
    const fs::path other_home = m_temp / "other-home";
    ASSERT_EQ(on(other_home, {"init", "--archive", (m_temp / "other-archive").string()}).exit_code,
              0);
    // Same repository name and same source folder as the first archive, so the refusal has to rest
    // on the identity of the archive.
    ASSERT_EQ(on(other_home, {"register", "--name", "notes", "--path", plain().string()}).exit_code,
              0);
    ASSERT_EQ(on(other_home, {"run"}).exit_code, 0);
    test::ProgramResult refused = on(other_home, {"copy", "--to", remote()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(test::lines_of(refused.err).size(), 1u) << refused.err;
    EXPECT_NE(refused.err.find("holds another archive's copy"), std::string::npos) << refused.err;
}

TEST_F(OffsiteLocal, ADamagedRemoteCopyIsNamedByVerify) {
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    ASSERT_EQ(kivo({"copy", "--to", remote()}).exit_code, 0);
    // Same length as the original, so comparing sizes would not find the change; verify has to
    // look at the content.
    test::write_text(object_of("kept\n"), "KEPT\n");
    test::ProgramResult verified = kivo({"verify", "--from", remote()});
    EXPECT_EQ(verified.exit_code, 1);
    EXPECT_NE(verified.out.find("Damaged on the remote: 'keep.txt'"), std::string::npos)
        << verified.out;
    // The intact file must not be reported along with the damaged one.
    EXPECT_EQ(verified.out.find("'todo.txt'"), std::string::npos) << verified.out;
}

TEST_F(OffsiteLocal, ARunWithOffsiteEndsWithACopyAndAFailedCopyFailsWithStatusThree) {
    configure("offsite = '" + remote() + "'\n");
    test::ProgramResult run = kivo({"run"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("Copied to " + remote() + ": 2 files"), std::string::npos) << run.out;
    EXPECT_NE(
        test::read_text(home() / ".kivo" / "kivo.log").find("notes: archived, copied off-site"),
        std::string::npos);

    // The rclone config is empty, so this remote name is unknown to rclone and the copy fails
    // after the archiving has been done.
    configure("offsite = 'nosuchremote:somewhere'\n");
    write_files(plain(), {{"todo.txt", "changed\n"}});
    test::ProgramResult failed = kivo({"run"});
    // Status 3 keeps a failed copy apart from the status 1 that refused commands return in these
    // tests.
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_NE(failed.err.find("Error copying 'notes' to 'nosuchremote:somewhere': rclone: "),
              std::string::npos)
        << failed.err;
    // The local archive holds the run all the same.
    const fs::path dest = m_temp / "restored";
    // Without --from the restore reads the local archive, which shows that the new content was
    // stored despite the failed copy.
    ASSERT_EQ(kivo({"restore", "--repo", "notes", "--dest", dest.string()}).exit_code, 0);
    EXPECT_EQ(test::read_text(dest / "todo.txt"), "changed\n");
}

TEST_F(OffsiteLocal, AMissingRcloneSaysHowToInstallIt) {
    configure("rclone_program = '" + (m_temp / "no-rclone-here").string() + "'\n");
    // Succeeds with no rclone in place, because no offsite destination is configured and nothing
    // calls it yet.
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    test::ProgramResult copied = kivo({"copy", "--to", remote()});
    EXPECT_EQ(copied.exit_code, 1);
    EXPECT_EQ(test::lines_of(copied.err).size(), 1u) << copied.err;
    EXPECT_NE(copied.err.find("apt install rclone"), std::string::npos) << copied.err;
    EXPECT_NE(copied.err.find("rclone.exe on PATH"), std::string::npos) << copied.err;
}

TEST_F(OffsiteLocal, SessionsAndVerifyFromPrintOneJsonDocument) {
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    ASSERT_EQ(kivo({"copy", "--to", remote()}).exit_code, 0);
    test::ProgramResult listed = kivo({"sessions", "--from", remote(), "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // parse throws on text before or after the document, so a stray progress line on standard
    // output fails the test.
    nlohmann::json sessions = nlohmann::json::parse(listed.out);
    EXPECT_EQ(sessions["remote"], remote());
    EXPECT_EQ(sessions["archive_id"].get<std::string>().size(), 32u);
    ASSERT_EQ(sessions["repositories"].size(), 1u);
    EXPECT_EQ(sessions["repositories"][0]["name"], "notes");
    ASSERT_EQ(sessions["repositories"][0]["sessions"].size(), 1u);
    EXPECT_EQ(sessions["repositories"][0]["sessions"][0]["file_count"], 2);

    test::write_text(object_of("kept\n"), "KEPT\n");
    test::ProgramResult verified = kivo({"verify", "--from", remote(), "--json"});
    EXPECT_EQ(verified.exit_code, 1);
    // Standard output must be a whole JSON document even though verify ends with status 1.
    nlohmann::json report = nlohmann::json::parse(verified.out);
    EXPECT_EQ(report["ok"], false);
    ASSERT_EQ(report["repositories"].size(), 1u);
    EXPECT_EQ(report["repositories"][0]["objects"], 2);
    EXPECT_EQ(report["repositories"][0]["problems"],
              nlohmann::json::array({"Damaged on the remote: 'keep.txt'"}));
}

TEST_F(OffsiteLocal, ABadRemoteGetsOneLineAndNothingIsWrittenLocally) {
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    ASSERT_EQ(kivo({"copy", "--to", remote()}).exit_code, 0);
    const fs::path catalog = m_temp / "offsite" / "notes" / "catalog.db";
    // Kept so that the loop below can put the intact catalog back after the truncated case.
    const std::string whole = test::read_text(catalog);
    struct Case {
        std::string name;
        std::string from;
        std::string catalog_bytes;  // what the remote catalog holds meanwhile
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unknown remote", "nosuchremote:x", whole, "Restore failed: rclone: "},
        {"no copy there", (m_temp / "empty").string(), whole,
         "Restore failed: '" + (m_temp / "empty").string() +
             "' holds no off-site copy of a Kivo archive"},
        {"truncated catalog", remote(), whole.substr(0, 100),
         "Restore failed: The off-site catalog of 'notes' is damaged: "},
        {"not a location", "relative/path", whole,
         "Restore failed: Off-site destination 'relative/path' is neither an rclone remote "
         "(name:path) nor an absolute path"},
    };
    // The cases share one destination because none may create it; a case that did would make the
    // following ones fail too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in every round, so damage from one case does not reach the next.
        test::write_text(catalog, c.catalog_bytes);
        const fs::path dest = m_temp / "restored";
        test::ProgramResult refused =
            kivo({"restore", "--from", c.from, "--repo", "notes", "--dest", dest.string()});
        EXPECT_EQ(refused.exit_code, 1);
        ASSERT_EQ(test::lines_of(refused.err).size(), 1u) << refused.err;
        // Compares just the beginning, since the text after "rclone: " comes from rclone and may
        // differ between its versions.
        EXPECT_TRUE(refused.err.starts_with(c.expected)) << refused.err;
        EXPECT_FALSE(fs::exists(dest));
    }
}

TEST_F(OffsiteLocal, WithOffsiteTheMenusRestoreOffersTheOffsiteCopy) {
    configure("offsite = '" + remote() + "'\n");
    // With offsite set, this run also fills the remote, so no separate copy is needed.
    ASSERT_EQ(kivo({"run"}).exit_code, 0);
    // A new machine: a home whose kivo.toml names the remote and no repository.
    const fs::path new_home = m_temp / "new-home";
    // The empty repository list matters: the menu can learn of notes only from the remote. The
    // offsite key is what makes it ask where to restore from.
    test::write_text(new_home / ".kivo" / "kivo.toml", test::config_head(m_temp / "new-archive") +
                                                           "offsite = '" + remote() +
                                                           "'\nrepositories = []\n");
    fs::create_directories(m_temp / "new-archive");
    test::PtyOptions options;
    options.env["HOME"] = new_home.string();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = test::unreachable_bus(m_temp.path());
    options.env["RCLONE_CONFIG"] = rclone_config().string();
    options.rows = 40;
    options.columns = 120;
    // Started without arguments, the program shows its menu and so needs a terminal.
    test::PtySession session({test::kivo_binary()}, options);
    const fs::path dest = m_temp / "restored";
    // Wait for the prompt before each key, so that no input arrives before the program is ready to
    // read it.
    ASSERT_TRUE(session.wait_for("Select menu"));
    session.send("3");
    ASSERT_TRUE(session.wait_for("Restore from"));
    session.send("2");
    ASSERT_TRUE(session.wait_for("Select repository to restore"));
    ASSERT_TRUE(session.wait_for("notes (latest: session 1, "));
    session.send("1");
    ASSERT_TRUE(session.wait_for("Enter restore destination directory"));
    // The destination is free text and ends with Enter; the menu choices are sent as single
    // digits.
    session.send(dest.string() + test::keys::enter);
    ASSERT_TRUE(session.wait_for("Success: Successfully restored 2 files"));
    // After the restore the program returns to the main menu, where 6 ends it with status 0.
    ASSERT_TRUE(session.wait_for("Select menu"));
    session.send("6");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(test::read_text(dest / "todo.txt"), "one\n");
    EXPECT_EQ(test::read_text(dest / "keep.txt"), "kept\n");
}

}  // namespace
}  // namespace kivo
