// The save manager with saveables that count their saves: when each one is
// written (changed, at exit, gated by an option, forced), the messages of
// :save and of failed saves, and files written at start when missing.

#include "app/objects.h"
#include "commands/cmdexc.h"
#include "commands/runners.h"
#include "config/config.h"
#include "misc/savemanager.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "support/testenv.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_savemanager {

using savemanager::SaveManager;

// Something with a change signal.
class Data : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    // One emission marks every saveable registered through `change_signal` as dirty, since they
    // all share the single `data` object of the fixture.
    void changed();
};

// Each test gets a new manager and its own counters. The manager calls the lambdas registered by
// `add`, and those write into `saves` and read `failing` of the fixture, so a test steers failures
// by editing `failing` at any time, also after registering.
class SaveManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void SetUp() override
    {
        app::objects().args.no_err_windows = true;
        manager = std::make_unique<SaveManager>();
    }
    void TearDown() override
    {
        // The manager goes first, as it reacts to option changes such as `auto_save.interval`;
        // clearing the options then has no manager left to reach.
        manager.reset();
        config::instance().clear();
    }

    // A saveable that counts its saves in `saves[name]` and fails while
    // `failing` holds its name.
    void add(const QString &name, bool with_signal, const QString &option = QString(),
             const QString &filename = QString())
    {
        manager->add_saveable(
            name,
            [this, name] {
                // The throw comes before the count, so a failed save leaves no trace in `saves`.
                if (failing.contains(name))
                    throw FileError(QStringLiteral("disk full"));
                saves[name] += 1;
            },
            with_signal ? SaveManager::change_signal(&data, &Data::changed) : SaveManager::ChangeSignal(),
            option, filename);
    }

    static void set(const char *option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    Data data;
    std::unique_ptr<SaveManager> manager;
    QHash<QString, int> saves;
    QStringList failing;
};

// The steps share one manager, so what a step leaves dirty carries into the next one. `gated`
// depends on this: the third step makes it dirty without writing it, and the fourth writes it with
// no new change.
TEST_F(SaveManagerTest, WhatIsSavedWhen)
{
    set("content.cookies.store", false);
    add("changing", true);
    add("exit", false);
    add("gated", true, "content.cookies.store");
    // In the flags the first value stands for an exit, the second for an explicit save and the
    // last for a forced one. `added` holds only the saves that the step itself should cause.
    const struct
    {
        bool change;
        SaveManager::Flags flags;
        QHash<QString, int> added;
    } steps[] = {
        // Nothing changed: only what is written at every exit, at exit.
        {false, {}, {}},
        {false, {true, false, false, false}, {{"exit", 1}}},
        // Changed: the changed ones, unless their option is off.
        {true, {}, {{"changing", 1}}},
        // Still dirty after the skipped save; an explicit save writes it.
        {false, {false, true, false, false}, {{"gated", 1}}},
        // Forced: everything.
        {false, {false, false, false, true}, {{"changing", 1}, {"exit", 1}, {"gated", 1}}},
    };
    // The counters are never reset, so the expectation adds up as well: after the last step all
    // three names stand at 2.
    QHash<QString, int> expected;
    for (const auto &step : steps) {
        if (step.change)
            Q_EMIT data.changed();
        manager->save_all(step.flags);
        for (auto it = step.added.cbegin(); it != step.added.cend(); ++it)
            expected[it.key()] += it.value();
        EXPECT_EQ(saves, expected) << "step " << (&step - steps);
    }
}

// The name alone decides. The second registration differs in its change signal and is refused all
// the same.
TEST_F(SaveManagerTest, NamesAreUnique)
{
    add("one", true);
    try {
        add("one", false);
        ADD_FAILURE() << "registered twice";
    } catch (const ProgrammingError &e) {
        EXPECT_STREQ(e.what(), "Saveable one already registered!");
    }
}

TEST_F(SaveManagerTest, MissingFilesAreWrittenAtOnce)
{
    QTemporaryDir dir;
    const QString present = dir.filePath("present");
    QFile file(present);
    // Opening for writing creates the file, and an empty one is enough to count as present.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The change signal is not emitted in this test, so the one save expected can only come from
    // registering a name whose file is missing.
    add("present", true, QString(), present);
    add("missing", true, QString(), dir.filePath("missing"));
    EXPECT_EQ(saves, (QHash<QString, int>{{"missing", 1}}));
    EXPECT_FALSE(manager->is_dirty("missing"));
}

TEST_F(SaveManagerTest, SaveCommandMessages)
{
    add("one", true);
    // Without a change signal and with its option off, `two` would be skipped by an ordinary save.
    // Naming it in the command overrides both.
    add("two", false, "content.cookies.store");
    set("content.cookies.store", false);
    failing << "broken";
    add("broken", true);
    test::MessageRecorder recorder;
    commands::CommandRunner runner(0);
    // `two` stands after the unknown and the failing name, which shows that neither of them ends
    // the loop over the arguments.
    runner.run(":save one nothing broken two");
    message::global_bridge().flush();
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error),
              QStringList({"nothing is nothing which can be saved",
                           "Could not save broken: disk full"}));
    EXPECT_EQ(saves, (QHash<QString, int>{{"one", 1}, {"two", 1}}));
    recorder.messages.clear();
    // Without names the command writes everything, changed or not: `one` and `two` go from 1 to 2
    // though no signal was emitted.
    runner.run(":save");
    message::global_bridge().flush();
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error),
              QStringList({"Could not save broken: disk full"}));
    EXPECT_EQ(saves, (QHash<QString, int>{{"one", 2}, {"two", 2}}));
}

TEST_F(SaveManagerTest, AutoSaveGoesOnAfterAFailure)
{
    failing << "first";
    add("first", true);
    add("second", true);
    // Both saveables become dirty from this one emission, and the failing one was registered
    // first.
    Q_EMIT data.changed();
    test::MessageRecorder recorder;
    manager->autosave();
    message::global_bridge().flush();
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error),
              QStringList({"Failed to auto-save first: disk full"}));
    EXPECT_EQ(saves, (QHash<QString, int>{{"second", 1}}));
    // A failed save must not clear the dirty mark, or the unsaved change would be forgotten.
    EXPECT_TRUE(manager->is_dirty("first"));
    EXPECT_FALSE(manager->is_dirty("second"));
}

TEST_F(SaveManagerTest, TimerFollowsTheInterval)
{
    EXPECT_TRUE(manager->timer()->isActive());
    EXPECT_EQ(manager->timer()->interval(), 15000);
    set("auto_save.interval", 0);
    // An interval of 0 stops the timer, and a positive one starts it again without a new manager.
    EXPECT_FALSE(manager->timer()->isActive());
    set("auto_save.interval", 50);
    EXPECT_TRUE(manager->timer()->isActive());
    add("changing", true);
    Q_EMIT data.changed();
    // The test calls no save itself, so the count can only come from the timer firing.
    EXPECT_TRUE(test::wait_until([&] { return saves.value("changing") == 1; }));
}

TEST_F(SaveManagerTest, ShutdownSavesTheRestAfterAFailure)
{
    failing << "first";
    add("first", false);
    add("second", false);
    // The result is false as soon as one save failed, yet the saveables after the failed one are
    // still written.
    EXPECT_FALSE(manager->shutdown());
    EXPECT_EQ(saves, (QHash<QString, int>{{"second", 1}}));
    failing.clear();
    // Both are written at every exit, so a second shutdown saves `second` again and brings it to
    // 2.
    EXPECT_TRUE(manager->shutdown());
    EXPECT_EQ(saves, (QHash<QString, int>{{"first", 1}, {"second", 2}}));
}

}  // namespace tarn::test_savemanager

#include "test_savemanager.moc"
