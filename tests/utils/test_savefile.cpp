/*
 * Checks that new content appears at the target path only after a successful commit, and that an
 * exception or a failed commit leaves the old state and no temporary file behind. Each test works
 * in its own temporary directory, where the fixture's helpers prepare a file, read it back as raw
 * bytes and list unexpected names. The usual order is open, write, commit, and the tests break off
 * at different points of it.
 */
#include "utils/savefile.h"

#include "support/testenv.h"
#include "utils/error.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarn::test_savefile {

class UtilsSaveFile : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    static QByteArray read(const QString &file_path)
    {
        QFile file(file_path);
        // The marker keeps a file that is absent or cannot be opened apart from one that is empty.
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return file.readAll();
    }

    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper only, and
    // the calling test goes on.
    static void write_plain(const QString &file_path, const QByteArray &data)
    {
        QFile file(file_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    // The names in the directory besides the given ones: leftovers of
    // temporary files.
    QStringList leftovers(const QStringList &expected) const
    {
        // Hidden names are included so that a temporary file starting with a dot is found too.
        // Directories are not listed.
        QStringList names = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : expected)
            names.removeAll(name);
        return names;
    }

    // The X characters are replaced by random ones, and the directory is deleted with the fixture.
    QTemporaryDir m_dir{tarn::test::temp_root() + "/savefile-XXXXXX"};
};

TEST_F(UtilsSaveFile, WritesTextAsUtf8)
{
    auto file = savefile_open(path("out.txt"));
    file.write(QStringLiteral("Grüße ✓\n"));
    EXPECT_EQ(read(path("out.txt")), "<missing>");  // nothing visible before the commit
    file.commit();
    // The literal is split before "e" because that letter would otherwise be taken as another
    // digit of the hex escape.
    EXPECT_EQ(read(path("out.txt")), QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\n"));
}

TEST_F(UtilsSaveFile, WritesOtherEncodings)
{
    auto file = savefile_open(path("out.txt"), SaveFile::Mode::Text, "ISO-8859-1");
    file.write(QStringLiteral("Grüße"));
    file.commit();
    // Each of the two special letters takes one byte here, against two in UTF-8.
    EXPECT_EQ(read(path("out.txt")), QByteArray("Gr\xfc\xdf" "e"));
}

TEST_F(UtilsSaveFile, WritesBytesAndStreams)
{
    auto file = savefile_open(path("out.bin"), SaveFile::Mode::Binary);
    file.write(QByteArray("\x00\x01", 2));
    // The stream writes to the same device as write(), so its byte lands after the two already
    // written.
    QDataStream stream(&file.device());
    stream << quint8(2);
    file.commit();
    EXPECT_EQ(read(path("out.bin")), QByteArray("\x00\x01\x02", 3));
}

TEST_F(UtilsSaveFile, ReplacesOldContentOnCommit)
{
    write_plain(path("out.txt"), "old content");
    {
        auto file = savefile_open(path("out.txt"));
        file.write(QStringLiteral("new"));
        EXPECT_EQ(read(path("out.txt")), "old content");
        file.commit();
    }
    EXPECT_EQ(read(path("out.txt")), "new");
    EXPECT_EQ(leftovers({"out.txt"}), QStringList());
}

TEST_F(UtilsSaveFile, ExceptionWhileWritingKeepsOldContent)
{
    write_plain(path("out.txt"), "old content");
    // Unwinding destroys the uncommitted file object before the exception is caught, and that has
    // to discard the partial content.
    EXPECT_THROW(
        {
            auto file = savefile_open(path("out.txt"));
            file.write(QStringLiteral("half of the new cont"));
            throw std::runtime_error("writer failed");
        },
        std::runtime_error);
    EXPECT_EQ(read(path("out.txt")), "old content");
    EXPECT_EQ(leftovers({"out.txt"}), QStringList());
}

TEST_F(UtilsSaveFile, ExceptionWhileWritingCreatesNoFile)
{
    EXPECT_THROW(
        {
            auto file = savefile_open(path("new.txt"));
            file.write(QStringLiteral("partial"));
            throw std::runtime_error("writer failed");
        },
        std::runtime_error);
    EXPECT_FALSE(QFile::exists(path("new.txt")));
    EXPECT_EQ(leftovers({}), QStringList());
}

TEST_F(UtilsSaveFile, OpenFailureNamesFile)
{
    // A parent that is a regular file stops even root.
    write_plain(path("plainfile"), "x");
    // The path treats a regular file as a directory, so opening has to fail.
    const QString target = path("plainfile/out.txt");
    try {
        auto file = savefile_open(target);
        FAIL() << "opened " << target.toStdString();
    } catch (const FileError &e) {
        EXPECT_TRUE(e.text().endsWith(QStringLiteral(": '%1'").arg(target))) << e.what();
        // The 4 covers the colon, the space and the two quotes around the name; anything longer
        // means that a reason stands in front.
        EXPECT_GT(e.text().size(), target.size() + 4) << "no reason given: " << e.what();
    }
    EXPECT_EQ(read(path("plainfile")), "x");
}

TEST_F(UtilsSaveFile, CommitFailureKeepsOldContent)
{
    // The target turns into a non-empty directory while the file is written:
    // the final rename cannot replace it.
    const QString target = path("target");
    try {
        auto file = savefile_open(target);
        file.write(QStringLiteral("new"));
        // Must come after the open and before the commit, so that only the commit can fail.
        ASSERT_TRUE(QDir().mkpath(target + "/child"));
        file.commit();
        FAIL() << "commit succeeded";
    } catch (const FileError &e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Commit failed!"))) << e.what();
        EXPECT_TRUE(e.text().endsWith(QStringLiteral(": '%1'").arg(target))) << e.what();
    }
    EXPECT_TRUE(QFileInfo(target + "/child").isDir());
    // The target is a directory by now and is not listed, so no name needs to be excepted.
    EXPECT_EQ(leftovers({}), QStringList());
}

TEST_F(UtilsSaveFile, MisuseIsProgrammingError)
{
    // An unknown encoding is refused on opening, before anything is written.
    EXPECT_THROW(savefile_open(path("x"), SaveFile::Mode::Text, "no-such-encoding"), ProgrammingError);
    auto binary = savefile_open(path("y"), SaveFile::Mode::Binary);
    // A binary file does not take a QString, as there is no encoding to apply.
    EXPECT_THROW(binary.write(QStringLiteral("text")), ProgrammingError);
    auto text = savefile_open(path("z"));
    text.commit();
    EXPECT_THROW(text.write(QByteArray("late")), ProgrammingError);
    EXPECT_THROW(text.commit(), ProgrammingError);
}

}  // namespace tarn::test_savefile
