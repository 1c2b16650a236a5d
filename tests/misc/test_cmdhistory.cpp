/*
 * Checks browsing and appending in a command history, kept either in a list of its own or in a
 * line store that several histories share, and how that store is written to disk. start() selects
 * the entries with a typed prefix and gives the newest, previtem() and nextitem() move within that
 * selection, and stop() ends it. The last fixture uses the one shared history of the process, so
 * its tests depend on their order: the first reads what the set-up wrote, the second replaces it.
 */
#include "misc/cmdhistory.h"

#include "config/config.h"
#include "misc/lineparser.h"
#include "support/programenv.h"
#include "utils/objreg.h"
#include "utils/standarddir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_cmdhistory {

using cmdhistory::History;
using cmdhistory::HistoryEmptyError;
using cmdhistory::HistoryEndReachedError;

// Oldest first. The search in the middle shows whether a prefix of ":o" really skips entries that
// do not match.
const QStringList three_entries{":open a", "/search", ":open b"};

TEST(MiscCmdHistory, BrowsingWithTypedPrefix)
{
    History history(three_entries);
    EXPECT_FALSE(history.is_browsing());
    EXPECT_EQ(history.start(":o"), ":open b");
    EXPECT_TRUE(history.is_browsing());
    EXPECT_EQ(history.previtem(), ":open a");
    // Running past the oldest match throws but leaves the position alone, so the next step forward
    // lands on ":open b" and not on ":open a" again.
    EXPECT_THROW(history.previtem(), HistoryEndReachedError);
    EXPECT_EQ(history.nextitem(), ":open b") << "the position stays at the oldest entry";
    EXPECT_THROW(history.nextitem(), HistoryEndReachedError);
    EXPECT_EQ(history.previtem(), ":open a");
}

// Starting with this text on these entries gives this entry, or (empty)
// the history-empty condition.
struct StartCase
{
    const char *name;
    QStringList entries;
    QString text;
    // Empty means that start() is expected to throw HistoryEmptyError.
    QString newest;
};

class MiscCmdHistoryStart : public ::testing::TestWithParam<StartCase>
{
};

TEST_P(MiscCmdHistoryStart, NewestMatchOrEmpty)
{
    History history(GetParam().entries);
    if (GetParam().newest.isEmpty()) {
        EXPECT_THROW(history.start(GetParam().text), HistoryEmptyError);
        // A failed start must not leave the history browsing, or later steps would work on an
        // empty selection.
        EXPECT_FALSE(history.is_browsing());
    } else {
        EXPECT_EQ(history.start(GetParam().text), GetParam().newest);
    }
}

// The name field becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MiscCmdHistoryStart,
    ::testing::Values(StartCase{"EmptyTextSelectsAll", three_entries, "", ":open b"},
                      StartCase{"Prefix", three_entries, ":open a", ":open a"},
                      StartCase{"SearchPrefix", three_entries, "/", "/search"},
                      StartCase{"NoMatch", three_entries, ":x", ""},
                      StartCase{"EmptyHistory", {}, "", ""}),
    [](const ::testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

TEST(MiscCmdHistory, StepsNeedBrowsing)
{
    History history(three_entries);
    // Stepping without start() is a mistake of the caller and has an error type of its own, apart
    // from reaching the end of the selection.
    EXPECT_THROW(history.previtem(), ProgrammingError);
    EXPECT_THROW(history.nextitem(), ProgrammingError);
    history.start("");
    history.stop();
    EXPECT_FALSE(history.is_browsing());
    EXPECT_THROW(history.previtem(), ProgrammingError);
}

TEST(MiscCmdHistory, BrowsingWorksOnTheEntriesAtItsStart)
{
    History history(three_entries);
    EXPECT_EQ(history.start(":open"), ":open b");
    history.append(":open c");
    // The selection was fixed by start(), so ":open c" neither shows up in it nor shifts the
    // position. The start() after stop() does find it.
    EXPECT_EQ(history.previtem(), ":open a");
    EXPECT_THROW(history.previtem(), HistoryEndReachedError);
    history.stop();
    EXPECT_EQ(history.start(":open"), ":open c");
}

TEST(MiscCmdHistory, AppendSkipsRepeatOfNewest)
{
    History history;
    QSignalSpy changed(&history, &History::changed);
    // The second ":a" repeats the newest entry and is dropped. The last one is kept, since ":b" is
    // the newest by then, so an older duplicate does not matter.
    for (const char *text : {":a", ":a", ":b", ":a"})
        history.append(text);
    EXPECT_EQ(history.entries(), QStringList({":a", ":b", ":a"}));
    // A dropped entry emits no signal: four calls, three changes.
    EXPECT_EQ(changed.count(), 3);
}

TEST(MiscCmdHistory, HistoriesOnOneStoreShareEntries)
{
    QTemporaryDir dir;
    LineParser store(dir.path(), "cmd-history");
    History first(store);
    // Neither history may keep a private copy of the entries: what one appends has to be visible
    // in the other at once.
    History second(store);
    QSignalSpy store_changed(&store, &LineParser::changed);

    first.append(":open a");
    EXPECT_EQ(second.entries(), QStringList{":open a"});
    EXPECT_EQ(store.data(), QStringList{":open a"});
    EXPECT_EQ(store_changed.count(), 1);

    second.append(":open a");
    EXPECT_EQ(store_changed.count(), 1) << "the newest entry is not repeated across windows";
    EXPECT_EQ(second.start(""), ":open a");
}

TEST(MiscCmdHistory, HistoryOutlivesItsStore)
{
    QTemporaryDir dir;
    auto store = std::make_unique<LineParser>(dir.path(), "cmd-history");
    History history(*store);
    history.append(":a");
    // The history has to notice that its store is gone, yet keep ":a" and go on taking entries.
    store.reset();
    history.append(":b");
    EXPECT_EQ(history.entries(), QStringList({":a", ":b"}));
}

TEST(MiscCmdHistory, FileKeepsEveryLineAsItWasAcrossASave)
{
    test::init_program_environment();
    QTemporaryDir dir;
    // The length is given because the third line holds a NUL, which would end a plain C string.
    // The lines add up to 15 + 11 + 10 + 15 + 13 = 64 bytes.
    const QByteArray old_content("\xef\xbb\xbf:open first\n"
                                 ":open caf\xe9\n"
                                 ":open a\0b\n"
                                 ":open windows\r\n"
                                 ":open gr\xc3\xbc\xc3\x9f\n",
                                 64);
    {
        // The inner block closes the file, so its content is written out before the store reads
        // it.
        QFile file(QDir(dir.path()).filePath("cmd-history"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old_content);
    }
    LimitLineParser store(dir.path(), "cmd-history", "completion.cmd_history_max_items");
    ASSERT_EQ(store.data().size(), 5);
    History history(store);
    EXPECT_EQ(history.start(":open g"), QString::fromUtf8(":open grüß"));
    history.stop();
    // The NUL is joined on as a QChar, as a string literal would end there.
    EXPECT_EQ(history.start(":open a"), QString(":open a") + QChar(0) + "b");
    history.stop();
    history.append(":open new");
    store.save();

    QFile file(store.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as bytes: the lines that were read have to come back unchanged, including the one
    // that is not valid UTF-8 and the one ending in "\r\n".
    EXPECT_EQ(file.readAll(), old_content + ":open new\n");
}

// ---------------------------------------------------------------- shared history

// The shared history made by init(), once for the process, on a file
// written beforehand.
class MiscCmdHistoryShared : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        test::init_program_environment();
        // The shared history lives as long as the process, so when the suite is repeated it must
        // be neither made again nor have its file rewritten.
        if (cmdhistory::shared_history())
            return;
        QFile file(file_path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The last line has no newline at its end and still has to be read as an entry.
        file.write(":old 1\n:old 2");
        file.close();
        cmdhistory::init(qApp);
    }

    // The options outlive a test, and a limit of 0 left behind would make later saves drop the
    // file.
    void TearDown() override { config::instance().unset("completion.cmd_history_max_items"); }

    static QString file_path() { return QDir(standarddir::data()).filePath("cmd-history"); }

    static QByteArray file_content()
    {
        QFile file(file_path());
        // The marker keeps a file that cannot be opened apart from an empty one.
        if (!file.open(QIODevice::ReadOnly))
            return "<missing>";
        return file.readAll();
    }
};

TEST_F(MiscCmdHistoryShared, ReadAtStartAndRegistered)
{
    LimitLineParser *shared = cmdhistory::shared_history();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(objreg::get("command-history"), shared);
    EXPECT_EQ(shared->path(), file_path());
    EXPECT_EQ(shared->limit_option(), "completion.cmd_history_max_items");
    EXPECT_EQ(shared->data(), QStringList({":old 1", ":old 2"}));
}

TEST_F(MiscCmdHistoryShared, SavedTrimmedAndDeletedAtZero)
{
    LimitLineParser &shared = *cmdhistory::shared_history();
    shared.data() = QStringList{":a", ":b", ":c", ":d"};
    config::instance().set_obj("completion.cmd_history_max_items", 2);
    cmdhistory::save();
    // The limit of 2 keeps the newest two of four entries in the file, while the list in memory
    // still has all four.
    EXPECT_EQ(file_content(), QByteArray(":c\n:d\n"));
    EXPECT_EQ(shared.data().size(), 4);

    config::instance().set_obj("completion.cmd_history_max_items", 0);
    // Setting the limit to 0 deletes the file at once, before any save, and the save that follows
    // must not bring it back.
    EXPECT_FALSE(QFile::exists(file_path()));
    cmdhistory::save();
    EXPECT_FALSE(QFile::exists(file_path()));
}

}  // namespace tarn::test_cmdhistory
