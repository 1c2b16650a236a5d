/*
 * Exercises how a quitter packs the running instance's arguments and open pages into a restart
 * record, how argument parsing takes such a record back from a file, and how shutdown and restart
 * drive the hooks. The hooks are replaced by lambdas that log into locals, so call order and
 * arguments can be compared without real sessions or IPC. Restart expectations follow one
 * sequence: save the session, close IPC, launch, and reopen IPC if the launch fails.
 */
#include "app/quitter.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::test_quitter {

using app::Quitter;

TEST(AppQuitter, RestartRecord)
{
    app::Args args = app::parse_args({"-T", "--debug", "-s", "a.b", "1", "--backend", "webengine"});
    const Quitter quitter(args);
    // The last argument holds overrides that beat the parsed arguments: "webengine" was parsed
    // above, yet the record must carry "webkit".
    const QVariantMap record =
        quitter.restart_record({{"http://a/", "http://b/"}, {"http://c/"}}, QString(),
                               {{"backend", "webkit"}});
    // Windows are flattened into one list with an empty string between them, so two pages plus one
    // page give four entries.
    EXPECT_EQ(record.value("command").toStringList(),
              QStringList({"http://a/", "http://b/", "", "http://c/"}));
    // value() returns an invalid QVariant for a missing key too, so this check does not tell an
    // absent session from an empty one.
    EXPECT_EQ(record.value("session"), QVariant());
    EXPECT_EQ(record.value("override_restore"), true);
    // The -T request is not repeated as such; it moves to temp_basedir_restarted.
    EXPECT_EQ(record.value("temp_basedir"), false);
    EXPECT_EQ(record.value("temp_basedir_restarted"), true);
    EXPECT_EQ(record.value("debug"), true);
    EXPECT_EQ(record.value("backend"), "webkit");
    EXPECT_EQ(record.value("url").toList(), QVariantList());
    EXPECT_EQ(record.value("json_args"), QVariant());

    // Naming a session flips override_restore to false, and having no windows yields an empty
    // command list, not one holding a lone separator.
    const QVariantMap with_session = quitter.restart_record({}, "_restart", {});
    EXPECT_EQ(with_session.value("session"), "_restart");
    EXPECT_EQ(with_session.value("override_restore"), false);
    EXPECT_EQ(with_session.value("command").toStringList(), QStringList());
}

TEST(AppQuitter, RecordFileMustBePrivate)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/record.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"debug": true, "command": [], "session": null, "override_restore": true})");
    file.close();
    // Read permission for others is enough to have the record refused. The refusal must leave the
    // file in place, because the same path is read again below.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    EXPECT_THROW(app::read_restart_record_file(path), ArgumentError);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const app::Args args = app::parse_args({"--json-args-file", path});
    EXPECT_TRUE(args.debug);
    EXPECT_FALSE(QFile::exists(path)) << "the record is removed once read";
}

TEST(AppQuitter, FilesThatAreNoRecordAreLeftAlone)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/notes.json";
    // In order: not JSON, JSON but not an object, an object lacking required keys, and a complete
    // record with one unknown key.
    for (const QByteArray &content :
         {QByteArray("my private notes"), QByteArray("[1, 2]"), QByteArray(R"({"debug": true})"),
          QByteArray(R"({"command": [], "session": null, "override_restore": true, "x": 1})")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        try {
            app::parse_args({"--json-args-file", path});
            ADD_FAILURE() << content.constData();
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.text(), "argument --json-args-file: " + path + " is not a restart record");
        }
        // Opening read-only never creates a file, so success here proves the rejected file still
        // exists.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "removed: " << content.constData();
        EXPECT_EQ(file.readAll(), content);
    }
}

TEST(AppQuitter, ShutdownRunsOnceAndSavesTheSession)
{
    Quitter quitter(app::Args{});
    QStringList saved;
    quitter.hooks().save_session = [&](const QString &name, bool, bool last, bool next_time) {
        saved << name + (last ? " last" : "") + (next_time ? " next" : "");
    };
    // The spy must be attached before the first shutdown, or it would miss the emission.
    QSignalSpy shutting_down(&quitter, &Quitter::shutting_down);
    quitter.shutdown(0, "mysession", true);
    // The second call must change nothing, so the first session name wins and the log keeps a
    // single entry.
    quitter.shutdown(0, "other");
    EXPECT_EQ(saved, QStringList{"mysession last next"});
    EXPECT_EQ(shutting_down.count(), 1);
}

TEST(AppQuitter, TheAutosaveGoesOnlyWhenNothingFailedToSave)
{
    const struct
    {
        QString session;
        bool fails;
        bool deleted;
    } cases[] = {
        {QString(), false, true},
        {"saved", false, true},
        {"failing", true, false},
    };
    for (const auto &c : cases) {
        // Shutdown takes effect once per object, so each case needs a fresh quitter.
        Quitter quitter(app::Args{});
        bool deleted = false;
        quitter.hooks().save_session = [&](const QString &, bool, bool, bool) {
            if (c.fails)
                throw FileError("disk full");
        };
        quitter.hooks().delete_autosave = [&] { deleted = true; };
        // The FileError thrown by the hook must not escape from here; its visible effect is that
        // the autosave is kept.
        quitter.shutdown(0, c.session);
        EXPECT_EQ(deleted, c.deleted) << c.session.toStdString();
    }
}

TEST(AppQuitter, RestartSavesTheSessionWithPrivateWindowsFirst)
{
    Quitter quitter(app::Args{});
    QStringList calls;
    quitter.hooks().save_session = [&](const QString &name, bool with_private, bool last,
                                       bool next_time) {
        // Booleans are formatted as 1 or 0, so "_restart 1 0 0" means private windows included,
        // not the last save, and not marked for next time.
        calls << QStringLiteral("%1 %2 %3 %4").arg(name).arg(with_private).arg(last).arg(next_time);
        // Throwing after logging shows that a failed save ends the restart before shutdown_ipc
        // runs.
        throw FileError("disk full");
    };
    quitter.hooks().shutdown_ipc = [&] { calls << "shutdown"; };
    EXPECT_THROW(quitter.restart({}, "_restart"), FileError);
    EXPECT_EQ(calls, QStringList{"_restart 1 0 0"}) << "nothing started";

    // With no save_session hook installed, asking for a named session is an error.
    Quitter without_sessions(app::Args{});
    EXPECT_THROW(without_sessions.restart({}, "_restart"), Error);
}

TEST(AppQuitter, FailedRestartKeepsListening)
{
    Quitter quitter(app::Args{});
    QStringList calls;
    quitter.hooks().shutdown_ipc = [&] { calls << "shutdown"; };
    quitter.hooks().reopen_ipc = [&] { calls << "reopen"; };
    // A path that cannot be launched forces the failure after IPC has closed, which is why reopen
    // must follow shutdown.
    quitter.set_program("/nonexistent/tarnwick");
    EXPECT_FALSE(quitter.restart());
    EXPECT_EQ(calls, QStringList({"shutdown", "reopen"}));
    // The failed attempt must not leave the instance marked as shutting down, since it carries on
    // running.
    EXPECT_FALSE(quitter.is_shutting_down());
}

}  // namespace tarn::test_quitter
