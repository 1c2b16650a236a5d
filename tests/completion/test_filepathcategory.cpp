// The file-system category over real directories: favourite paths, "~"
// shown as typed, file:/// URLs, hidden names, literal wildcards, and
// patterns that list nothing.

#include "completion/models/filepathcategory.h"
#include "config/config.h"
#include "support/programenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace tarn::test_filepathcategory {

using completion::FilePathCategory;

// Every test gets a new fixture with its own temporary tree, and HOME points into that tree while
// the test runs, so "~" expands to a folder whose whole content is known. The environment and the
// configuration are shared by the process, so TearDown must put both back.
class FilePathCategoryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The home directory of the test: a folder of its own.
        m_old_home = qgetenv("HOME");
        // qgetenv() gives an empty array both for an unset and for an empty variable. This flag
        // tells them apart, so that TearDown removes HOME rather than setting it to nothing.
        m_had_home = qEnvironmentVariableIsSet("HOME");
        home = dir.filePath(QStringLiteral("home"));
        // mkpath() also makes the missing parent, so the home folder itself appears with the first
        // entry. This has to come before touch(), which cannot create directories.
        for (const char *sub : {"Documents", "Downloads", "Desktop", ".config", "a*b", "a?c", "Music"})
            ASSERT_TRUE(QDir().mkpath(home + QLatin1Char('/') + QString::fromUtf8(sub)));
        touch(home + QStringLiteral("/.profile"));
        touch(home + QStringLiteral("/Documents/notes.txt"));
        touch(home + QStringLiteral("/Documents/.secret"));
        // Shares its first letter with "a*b" and "a?c", so a pattern wrongly read as a wildcard
        // would pick up this file too.
        touch(home + QStringLiteral("/ab"));
        qputenv("HOME", QFile::encodeName(home));
    }

    void TearDown() override
    {
        if (m_had_home)
            qputenv("HOME", m_old_home);
        else
            qunsetenv("HOME");
        // Options set by one test, such as the favourite paths, would otherwise reach the next
        // one.
        config::instance().clear();
    }

    // Returns void because ASSERT_TRUE needs that. A failure leaves only this function, but as a
    // fatal failure during SetUp it still keeps the test body from running.
    static void touch(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Uses a new category for each pattern, so no result depends on an earlier one. The rows read
    // through the model must equal paths(), order included.
    static QStringList paths(const QString &pattern)
    {
        FilePathCategory category(QStringLiteral("Filesystem"));
        category.set_pattern(pattern);
        QStringList result;
        for (int row = 0; row < category.rowCount(); ++row)
            result << category.index(row, 0).data().toString();
        EXPECT_EQ(result, category.paths());
        return result;
    }

    QTemporaryDir dir;
    QString home;

private:
    QByteArray m_old_home;
    bool m_had_home = false;
};

TEST_F(FilePathCategoryTest, HomeIsShownAsTyped)
{
    EXPECT_EQ(paths(QStringLiteral("~/Doc")), QStringList({"~/Documents"}));
    EXPECT_EQ(paths(QStringLiteral("~/D")), QStringList({"~/Desktop", "~/Documents", "~/Downloads"}));
    EXPECT_EQ(paths(QStringLiteral("~/Documents/")), QStringList({"~/Documents/notes.txt"}));
    // Hidden names only when the typed name starts with a dot.
    EXPECT_EQ(paths(QStringLiteral("~/")),
              QStringList({"~/Desktop", "~/Documents", "~/Downloads", "~/Music", "~/a*b", "~/a?c",
                           "~/ab"}));
    // The "." and ".." entries are not offered.
    EXPECT_EQ(paths(QStringLiteral("~/.")), QStringList({"~/.config", "~/.profile"}));
    EXPECT_EQ(paths(QStringLiteral("~/Documents/.")), QStringList({"~/Documents/.secret"}));
    // "~" alone: the home directory and its neighbours starting alike.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("homework"))));
    // The neighbour keeps its full path while the home directory is shown as "~". It comes first,
    // as "/" sorts before "~"; by expanded path, "home" would precede "homework".
    EXPECT_EQ(paths(QStringLiteral("~")), QStringList({dir.filePath("homework"), "~"}));
    // The expanded home directory is searched.
    EXPECT_EQ(paths(home + QStringLiteral("/Doc")), QStringList({home + "/Documents"}));
    // The doubled slash is not kept in the result.
    EXPECT_EQ(paths(home + QStringLiteral("//Doc")), QStringList({home + "/Documents"}));
}

TEST_F(FilePathCategoryTest, WildcardsAreLiteral)
{
    // As a wildcard this would also give "~/a?c" and "~/ab".
    EXPECT_EQ(paths(QStringLiteral("~/a*")), QStringList({"~/a*b"}));
    EXPECT_EQ(paths(QStringLiteral("~/a?")), QStringList({"~/a?c"}));
    EXPECT_EQ(paths(QStringLiteral("~/a")), QStringList({"~/a*b", "~/a?c", "~/ab"}));
    // As a character set this would match the three names starting with D.
    EXPECT_EQ(paths(QStringLiteral("~/[D]")), QStringList());
    // The directory exists but is empty.
    EXPECT_EQ(paths(QStringLiteral("~/a*b/")), QStringList());
}

TEST_F(FilePathCategoryTest, NothingForOtherPatterns)
{
    // Relative paths, unknown users, missing directories.
    EXPECT_EQ(paths(QStringLiteral("Doc")), QStringList());
    EXPECT_EQ(paths(QStringLiteral("./Doc")), QStringList());
    EXPECT_EQ(paths(QStringLiteral("~nosuchuser4711/Doc")), QStringList());
    EXPECT_EQ(paths(QStringLiteral("~/missing/")), QStringList());
    EXPECT_EQ(paths(QStringLiteral("~/zzz")), QStringList());
    // A file is not a directory.
    EXPECT_EQ(paths(QStringLiteral("~/Documents/notes.txt/")), QStringList());
}

TEST_F(FilePathCategoryTest, FileUrls)
{
    const QString base = QUrl::fromLocalFile(home).toString();
    // Results keep the URL form that was typed.
    EXPECT_EQ(paths(base + QStringLiteral("/Do")),
              QStringList({base + "/Documents", base + "/Downloads"}));
    EXPECT_EQ(paths(base + QStringLiteral("/Documents/")), QStringList({base + "/Documents/notes.txt"}));
    EXPECT_EQ(paths(base + QStringLiteral("/zzz")), QStringList());
}

TEST_F(FilePathCategoryTest, FavoritesBeforeAnythingIsTyped)
{
    EXPECT_EQ(paths(QString()), QStringList());
    // The order is neither sorted nor changed, and "~" stays unexpanded.
    config::instance().set_obj(QStringLiteral("completion.favorite_paths"),
                               QVariantList({"/tmp", "~/Music", "/b"}));
    EXPECT_EQ(paths(QString()), QStringList({"/tmp", "~/Music", "/b"}));
    config::instance().set_obj(QStringLiteral("completion.favorite_paths"), QVariant());
    EXPECT_EQ(paths(QString()), QStringList());
}

TEST_F(FilePathCategoryTest, Category)
{
    FilePathCategory category(QStringLiteral("Files"));
    EXPECT_EQ(category.name(), QStringLiteral("Files"));
    EXPECT_EQ(category.columns_to_filter(), QVector<int>({0}));
    // No delete function is set, so it tests as false.
    EXPECT_FALSE(category.delete_func());
    EXPECT_EQ(category.model()->columnCount(), 1);
}

}  // namespace tarn::test_filepathcategory
