// The loop of a run over several repositories and the restore of a session,
// as both front ends drive them, on real folders and a real catalog.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/backups.h"
#include "app/fake_frontend.h"
#include "app/restore_session.h"
#include "archive/backup_fixture.h"
#include "platform/fs.h"
#include "support/env_guard.h"

namespace kivo {
namespace {

// Records what the loop shows around each repository.
class Events : public BackupListener {
  public:
    // The name goes into the entry, so one flat list shows both the order of the calls and which
    // repository each one was for.
    void starting(const Repository& repository) override {
        seen.push_back("start " + repository.name);
    }
    // A result that holds a backup adds " ok", one that holds an error adds " failed". The error
    // text goes to a list of its own, so tests can compare the order of events without fixing the
    // wording of a failure.
    void ended(const Repository& repository, const Result<RepositoryBackup>& done) override {
        seen.push_back("end " + repository.name + (done ? " ok" : " failed"));
        if (!done) {
            failures.push_back(done.error());
        }
    }

    std::vector<std::string> seen;
    std::vector<std::string> failures;
};

// The base fixture is built before the members here, so m_dir and m_target can be used in their
// initializers. Tests register folders with add_folder, run the loop over them, and look at the
// sessions through latest().
class AppFlows : public test::BackupFixture {
  protected:
    // A repository of its own folder, with the given files.
    Repository add_folder(const std::string& name, bool encrypt,
                          const std::vector<std::string>& files) {
        const fs::path folder = m_dir / name;
        fs::create_directories(folder);
        for (const std::string& file : files) {
            // The text is derived from the relative name, so a test can tell from the name alone
            // what a copy must hold: "notes/n.txt" holds "content of notes/n.txt" and a line end.
            test::write_text(folder / file, "content of " + file + "\n");
        }
        Result<int64_t> id =
            kivo::add_repository(catalog(), name, path_to_text(folder), encrypt, true);
        EXPECT_TRUE(id.ok()) << id.error();
        Repository repository;
        // EXPECT does not stop the helper, and ASSERT cannot be used in a function that returns a
        // value. A failed registration therefore goes on with id 0 and is already recorded as a
        // test failure.
        repository.id = id ? *id : 0;
        repository.name = name;
        repository.path = path_to_text(folder);
        repository.encrypt = encrypt;
        return repository;
    }

    OpenArchive archive() { return {m_config, catalog()}; }

    AppConfig m_config{path_to_text(m_target), {}, {}};
    // The address names a socket in the test's own folder that nothing here creates, so a password
    // store reached over the session bus cannot answer. Without it a stored password could stand
    // in for the scripted front end.
    test::EnvGuard m_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_dir / "no-bus").string()};
    // Unset for the whole test, since KIVO_PASSWORD comes before the front end in the password
    // order. A value left in the developer's shell would answer first and change the lists of
    // questions.
    test::EnvGuard m_environment{"KIVO_PASSWORD", std::nullopt};
};

TEST_F(AppFlows, AFailedRepositoryIsReportedAndTheNextIsStillArchived) {
    const Repository first = add_folder("first", false, {"a.txt"});
    Repository gone = add_folder("gone", false, {});
    // Removed only after its registration, so the repository is still in the catalog and it is the
    // run that finds the source missing.
    fs::remove_all(gone.path);
    const Repository last = add_folder("last", false, {"b.txt", "c.txt"});

    test::FakeFrontend frontend;
    Events events;
    Result<BackupRunsOutcome> outcome =
        run_backups(archive(), writable(), {first, gone, last}, {}, frontend, events);
    // One failed repository is not an error of the loop. The outcome is still a value, and
    // all_kept is what turns false.
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_FALSE(outcome->all_kept);
    // Each start is followed by its own end before the next repository starts, and the failure in
    // the middle does not break this pairing.
    EXPECT_EQ(events.seen,
              (std::vector<std::string>{"start first", "end first ok", "start gone",
                                        "end gone failed", "start last", "end last ok"}));
    // Unencrypted repositories need no password: nobody is asked.
    EXPECT_EQ(frontend.asked,
              (std::vector<std::string>{"progress first", "progress gone", "progress last"}));
    // The repository after the failed one has a complete session: both of its files, b.txt and
    // c.txt, are counted, and the copy has the source's text.
    ASSERT_TRUE(latest(last).has_value());
    EXPECT_EQ(latest(last)->file_count, 2);
    EXPECT_EQ(test::read_text(archive_of(last) / "c.txt"), "content of c.txt\n");
}

TEST_F(AppFlows, AnEncryptedRepositoryWithoutAPasswordFailsAloneAndTheLoopGoesOn) {
    const Repository vault = add_folder("vault", true, {"secret.txt"});
    const Repository plain = add_folder("plain", false, {"a.txt"});

    // `typed` stays empty, which is the answer of a user who declines. That is a success without a
    // password, unlike the terminal error further down.
    test::FakeFrontend frontend;  // gives no password
    Events events;
    Result<BackupRunsOutcome> outcome =
        run_backups(archive(), writable(), {vault, plain}, {}, frontend, events);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_FALSE(outcome->all_kept);
    EXPECT_EQ(events.seen, (std::vector<std::string>{"start vault", "end vault failed",
                                                     "start plain", "end plain ok"}));
    // Comparing the whole list also shows that nothing was recorded for "plain".
    EXPECT_EQ(events.failures, std::vector<std::string>{"Encryption password is required for "
                                                        "'vault' but not provided or stored."});
    // A repository that fails for want of a password leaves no session behind, so a later restore
    // cannot pick up an empty one.
    EXPECT_EQ(latest(vault), std::nullopt);
    ASSERT_TRUE(latest(plain).has_value());
    EXPECT_EQ(latest(plain)->file_count, 1);

    // A front end whose terminal fails ends the loop with its error.
    const Repository later = add_folder("later", false, {"b.txt"});
    // From here ask_password returns an error instead of "no password". The same vault that failed
    // alone above now ends the whole run.
    frontend.fail_terminal = true;
    Result<BackupRunsOutcome> failed = run_backups(archive(), writable(), {vault, later}, {}, frontend, events);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "terminal gone");
    // "later" needs no password and could have been archived, but it comes after the vault in the
    // list, and the loop ended there.
    EXPECT_EQ(latest(later), std::nullopt);
}

TEST_F(AppFlows, ARestoreChecksTheDestinationThenThePasswordThenRestores) {
    const Repository vault = add_folder("vault", true, {"secret.txt", "notes/n.txt"});
    {
        // This run makes the session that the cases below restore. `keep` is left false, so the
        // password is not kept and each restore has to ask for it again.
        test::FakeFrontend frontend;
        frontend.typed = "right";
        Events events;
        Result<BackupRunsOutcome> outcome = run_backups(archive(), writable(), {vault}, {}, frontend, events);
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        // An assertion that stops the test, because everything after it needs the session of this
        // run.
        ASSERT_TRUE(outcome->all_kept);
    }
    const std::optional<ArchiveSession> session = latest(vault);
    ASSERT_TRUE(session.has_value());

    // `typed` is what the front end answers, with none for a user who declines. `asked` is the
    // exact list of questions, which shows how far the restore got before it stopped.
    struct Case {
        const char* name;
        fs::path destination;
        std::optional<std::string> typed;
        RestoreStop stop;
        std::vector<std::string> asked;
    };
    const fs::path restored = m_dir / "restored";
    // The first case has the right password but is asked nothing, so the destination is checked
    // before the password. The other two share one destination and differ only in the answer:
    // without a password there is one question, with it also the offer to keep it and the progress
    // display.
    for (const Case& c : {
             Case{"inside the archive folder",
                  m_target / "out",
                  "right",
                  RestoreStop::Destination,
                  {}},
             Case{"no password",
                  restored,
                  std::nullopt,
                  RestoreStop::MissingPassword,
                  {"password vault"}},
             Case{"restored",
                  restored,
                  "right",
                  RestoreStop::None,
                  {"password vault", "keep vault", "progress vault"}},
         }) {
        SCOPED_TRACE(c.name);
        test::FakeFrontend frontend;
        frontend.typed = c.typed;
        RestoreReport report = restore_session(archive(), vault, session->id,
                                               path_to_text(c.destination), {}, frontend);
        EXPECT_EQ(report.stop, c.stop) << report.error;
        EXPECT_EQ(frontend.asked, c.asked);
    }
    // The repository is encrypted, so finding the plain text here shows that the copy was
    // decrypted. The file in a subfolder shows that the folders below the destination are made
    // too.
    EXPECT_EQ(test::read_text(restored / "notes" / "n.txt"), "content of notes/n.txt\n");
    // The refused destination inside the archive folder was not created either.
    EXPECT_FALSE(fs::exists(m_target / "out"));

    // An id that is no session of the repository stops before anything is asked.
    test::FakeFrontend asked_nothing;
    // This test makes a single session, so an id 1000 above it belongs to none.
    const int64_t unknown_id = session->id + 1000;
    RestoreReport unknown = restore_session(archive(), vault, unknown_id,
                                            path_to_text(m_dir / "none"), {}, asked_nothing);
    EXPECT_EQ(unknown.stop, RestoreStop::Session);
    EXPECT_EQ(unknown.error, "Archive session " + std::to_string(unknown_id) +
                                 " does not exist. 'kivo sessions --repo vault' lists the "
                                 "sessions kept.");
    EXPECT_TRUE(asked_nothing.asked.empty());
    EXPECT_FALSE(fs::exists(m_dir / "none"));

    // A wrong password is refused before anything is written, and the
    // destination it made goes again.
    test::FakeFrontend frontend;
    frontend.typed = "wrong";
    RestoreReport report =
        restore_session(archive(), vault, session->id, path_to_text(m_dir / "again"), {}, frontend);
    // The check value refuses it as the password is found.
    EXPECT_EQ(report.stop, RestoreStop::PasswordLookup);
    // The kind lets a caller tell a wrong password from other lookup errors without reading the
    // text, which is only checked for not being empty.
    EXPECT_EQ(report.kind, ErrorKind::wrong_password);
    EXPECT_FALSE(report.error.empty());
    // The folder check below covers this one as well. When that one fails, this one tells whether
    // a file was written or just a folder was left.
    EXPECT_FALSE(fs::exists(m_dir / "again" / "secret.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "again"));
}

}  // namespace
}  // namespace kivo
