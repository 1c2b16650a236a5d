/*
 * Runs the directory setup with different options and checks both the reported paths and what is
 * on disk. The getters take no options of their own: they answer from shared state left by the
 * last init, so each test calls init before it reads them. The cases cover a base directory, the
 * Linux defaults inside the test environment, the cache tag, permissions and the demand that the
 * runtime directory be private.
 */
#include "support/testenv.h"
#include "utils/error.h"
#include "utils/standarddir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarn::test_standarddir {

namespace sd = tarn::standarddir;

// Uses lstat, so a symlink is reported itself and not its target. The mask removes the file type,
// and a path that does not exist yields 0 because the struct starts zeroed.
int mode_of(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

class StandardDirTest : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
};

TEST_F(StandardDirTest, BasedirPutsEveryLocationBelowIt)
{
    // All three rounds use the same base, so the second and third find the directories already
    // there.
    for (auto platform : {sd::Platform::Linux, sd::Platform::MacOS, sd::Platform::Windows}) {
        const QString base = tmp.path() + "/x";
        sd::init_for_platform(sd::Options{base, {}}, platform);
        EXPECT_EQ(sd::config(), base + "/config");
        EXPECT_EQ(sd::config(true), base + "/config");
        EXPECT_EQ(sd::data(), base + "/data");
        EXPECT_EQ(sd::cache(), base + "/cache");
        EXPECT_EQ(sd::download(), base + "/download");
        EXPECT_EQ(sd::runtime(), base + "/runtime");
        EXPECT_EQ(sd::config_py(), base + "/config/config.py");
        EXPECT_FALSE(QFileInfo::exists(base + "/download")) << "download is not created";
        for (const QString &dir : {sd::config(), sd::data(), sd::cache(), sd::runtime()}) {
            EXPECT_EQ(mode_of(dir), 0700) << dir.toStdString();
        }
    }
}

TEST_F(StandardDirTest, RelativeBasedirIsMadeAbsolute)
{
    const QString old = QDir::currentPath();
    QDir::setCurrent(tmp.path());
    sd::init(sd::Options{"rel", {}});
    // Restored before the getter is called: the path can only be right if init resolved it while
    // the temporary directory was current.
    QDir::setCurrent(old);
    EXPECT_EQ(sd::config(), tmp.path() + "/rel/config");
}

TEST_F(StandardDirTest, LinuxStandardLocations)
{
    // Without options the locations come from the environment, which the test setup points below
    // temp_root().
    sd::init(std::nullopt);
    EXPECT_TRUE(sd::config().endsWith("/tarnwick"));
    EXPECT_TRUE(sd::config().startsWith(tarn::test::temp_root() + "/config"));
    EXPECT_EQ(sd::config_py(), sd::config() + "/config.py");
    EXPECT_TRUE(sd::data().startsWith(tarn::test::temp_root() + "/data"));
    EXPECT_TRUE(sd::cache().startsWith(tarn::test::temp_root() + "/cache"));
    EXPECT_EQ(sd::runtime(), tarn::test::temp_root() + "/runtime/tarnwick");
    // Downloads go to the user's general folder, without a subdirectory for the program.
    EXPECT_FALSE(sd::download().endsWith("tarnwick"));
    EXPECT_TRUE(QFile::exists(sd::cache() + "/CACHEDIR.TAG"));
}

TEST_F(StandardDirTest, ConfigPyOptionIsMadeAbsolute)
{
    const QString old = QDir::currentPath();
    QDir::setCurrent(tmp.path());
    // The relative file resolves against the current directory and not against the base "b", and
    // the leading "./" disappears.
    sd::init(sd::Options{tmp.path() + "/b", "./my.py"});
    QDir::setCurrent(old);
    EXPECT_EQ(sd::config_py(), tmp.path() + "/my.py");
}

TEST_F(StandardDirTest, CacheDirTagIsWrittenOnceAndKept)
{
    const QString base = tmp.path() + "/b";
    sd::init(sd::Options{base, {}});
    QFile tag(base + "/cache/CACHEDIR.TAG");
    ASSERT_TRUE(tag.open(QIODevice::ReadOnly));
    const QByteArray content = tag.readAll();
    tag.close();
    EXPECT_TRUE(content.startsWith("Signature: 8a477f597d28d172789f06886806bc55\n"
                                   "# This file is a cache directory tag created by tarnwick.\n"
                                   "# For information about cache directory tags, see:\n"));

    // Opening for writing truncates the file, so "mine" is its whole content when init runs again.
    ASSERT_TRUE(tag.open(QIODevice::WriteOnly));
    tag.write("mine");
    tag.close();
    sd::init(sd::Options{base, {}});
    ASSERT_TRUE(tag.open(QIODevice::ReadOnly));
    EXPECT_EQ(tag.readAll(), "mine");
}

TEST_F(StandardDirTest, ExistingDirectoriesKeepTheirPermissions)
{
    const QString base = tmp.path() + "/b";
    // Created before init with an explicit mode, since mkpath alone would depend on the umask.
    // Only directories that init creates itself get 0700.
    QDir().mkpath(base + "/data");
    ::chmod(QFile::encodeName(base + "/data").constData(), 0755);
    sd::init(sd::Options{base, {}});
    EXPECT_EQ(mode_of(base + "/data"), 0755);
}

TEST_F(StandardDirTest, RuntimeDirOpenToOthersIsReplacedByAPrivateOne)
{
    const QString base = tmp.path() + "/b";
    QDir().mkpath(base + "/runtime");
    ::chmod(QFile::encodeName(base + "/runtime").constData(), 0777);
    sd::init(sd::Options{base, {}});
    // Existing permissions are not repaired here; another directory is used instead.
    EXPECT_NE(sd::runtime(), base + "/runtime");
    EXPECT_EQ(mode_of(sd::runtime()), 0700);
    // The fixture removes only its own tree, so the replacement is deleted here, wherever it was
    // created.
    QDir(sd::runtime()).removeRecursively();
}

TEST_F(StandardDirTest, RuntimeDirThatIsASymlinkIsNotUsed)
{
    const QString base = tmp.path() + "/b";
    QDir().mkpath(base);
    // The link's target is given mode 0700 so that its permissions cannot be the reason for
    // refusing it.
    QDir().mkpath(tmp.path() + "/elsewhere");
    ::chmod(QFile::encodeName(tmp.path() + "/elsewhere").constData(), 0700);
    QFile::link(tmp.path() + "/elsewhere", base + "/runtime");
    sd::init(sd::Options{base, {}});
    EXPECT_NE(sd::runtime(), base + "/runtime");
    // The target must not be used under its resolved name either.
    EXPECT_NE(sd::runtime(), tmp.path() + "/elsewhere");
    QDir(sd::runtime()).removeRecursively();
}

TEST_F(StandardDirTest, UncreatableDirectoryIsAFileError)
{
    // Opening for writing creates the file, and a regular file cannot hold a directory, whatever
    // rights the user has.
    QFile blocker(tmp.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(sd::init(sd::Options{tmp.path() + "/file/base", {}}), tarn::FileError);
}

}  // namespace tarn::test_standarddir
