/*
 * Tests the file helpers: turning suggested names into usable file names, shortening them,
 * completing bare Windows drives, mapping between MIME types and extensions, and deleting a file
 * when its guard ends. The sanitizing tables pass the naming rules as a parameter, so the Windows
 * and macOS rules are checked on Linux as well, while calls without rules use the native ones. The
 * cleanup tests work on real files in a temporary directory owned by their fixture.
 */
#include "utils/utils.h"

#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarn::test_files {

struct SanitizeCase
{
    FilenameRules rules;
    QString name;
    // No value and an empty string both mean that forbidden characters are dropped: a/b becomes
    // ab. A longer text is inserted whole, as in a-+-b.
    std::optional<QString> replacement;
    QString expected;
};

class UtilsFilesSanitize : public ::testing::TestWithParam<SanitizeCase>
{
};

// The expected names fit this order: forbidden characters are replaced, then leading dots and
// blanks are removed, and if nothing is left the name is "_". So ../etc/passwd turns into
// .._etc_passwd and then _etc_passwd, and a slash replaced by ".." still ends as "_". Control
// characters are dropped and not replaced, while trailing dots and blanks stay under the Posix
// rules.
TEST_P(UtilsFilesSanitize, ReplacesForbiddenCharacters)
{
    const SanitizeCase &c = GetParam();
    EXPECT_EQ(sanitize_filename(c.rules, c.name, c.replacement).toStdString(), c.expected.toStdString());
}

const QString underscore = QStringLiteral("_");

// Posix forbids only the slash among these characters, macOS the colon too, and Windows also the
// backslash and * ? " < > |. The Posix and macOS rows with such input make sure that allowed
// characters are left alone.
INSTANTIATE_TEST_SUITE_P(
    Platforms, UtilsFilesSanitize,
    ::testing::Values(
        SanitizeCase{FilenameRules::Posix, "a/b:c", underscore, "a_b:c"},
        SanitizeCase{FilenameRules::Windows, "a/b:c", underscore, "a_b_c"},
        SanitizeCase{FilenameRules::MacOS, "a/b:c", underscore, "a_b_c"},
        SanitizeCase{FilenameRules::Windows, "a\\b*c?d\"e<f>g|h", underscore, "a_b_c_d_e_f_g_h"},
        SanitizeCase{FilenameRules::Posix, "a\\b*c?d\"e<f>g|h", underscore, "a\\b*c?d\"e<f>g|h"},
        SanitizeCase{FilenameRules::MacOS, "a\\b*c?d", underscore, "a\\b*c?d"},
        SanitizeCase{FilenameRules::Posix, "a/b", std::nullopt, "ab"},
        SanitizeCase{FilenameRules::Posix, "a/b", QString(), "ab"},
        SanitizeCase{FilenameRules::Posix, "a/b", QStringLiteral("-+-"), "a-+-b"},
        SanitizeCase{FilenameRules::Posix, "Ünïcödé ✓.txt", underscore, "Ünïcödé ✓.txt"}));

// Names a page may send: the result must stay a plain, visible file name in
// the target directory.
INSTANTIATE_TEST_SUITE_P(
    SafeForm, UtilsFilesSanitize,
    ::testing::Values(
        SanitizeCase{FilenameRules::Posix, "", underscore, "_"},
        SanitizeCase{FilenameRules::Posix, ".", underscore, "_"},
        SanitizeCase{FilenameRules::Posix, "..", underscore, "_"},
        SanitizeCase{FilenameRules::Posix, "...", std::nullopt, "_"},
        SanitizeCase{FilenameRules::Posix, " . ", underscore, "_"},
        SanitizeCase{FilenameRules::Posix, "../etc/passwd", underscore, "_etc_passwd"},
        SanitizeCase{FilenameRules::Posix, "../etc/passwd", std::nullopt, "etcpasswd"},
        SanitizeCase{FilenameRules::Windows, "..\\..\\x.exe", std::nullopt, "x.exe"},
        SanitizeCase{FilenameRules::Posix, "/", std::nullopt, "_"},
        SanitizeCase{FilenameRules::Posix, "/", QStringLiteral(".."), "_"},
        SanitizeCase{FilenameRules::Posix, ".bashrc", underscore, "bashrc"},
        SanitizeCase{FilenameRules::Posix, "  \t.hidden", underscore, "hidden"},
        SanitizeCase{FilenameRules::Posix, "keep.inner.dots..", underscore, "keep.inner.dots.."},
        SanitizeCase{FilenameRules::Posix, "trailing ", underscore, "trailing "},
        SanitizeCase{FilenameRules::Posix, QStringLiteral("a") + QChar(0) + QStringLiteral("b"), underscore, "ab"},
        SanitizeCase{FilenameRules::Posix, "a\nb\tc\rd\x1b" "e\x7f" "f", underscore, "abcdef"},
        SanitizeCase{FilenameRules::Posix, QStringLiteral("a\u0085b"), underscore, "ab"},
        SanitizeCase{FilenameRules::Posix, "\n", underscore, "_"}));

TEST(UtilsFilesSanitizeEncoding, UnencodableCharactersReplaced)
{
    // Half of a surrogate pair has no valid UTF-8 form, so a name holding one would not come back
    // unchanged from the file system's encoding. The round trip below shows that the result does.
    const QString lone_surrogate = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    const QString result = sanitize_filename(lone_surrogate);
    EXPECT_FALSE(result.contains(QChar(0xD800)));
    EXPECT_EQ(QFile::decodeName(QFile::encodeName(result)), result);
    EXPECT_TRUE(result.startsWith(QLatin1Char('a')) && result.endsWith(QLatin1Char('b')));
}

TEST(UtilsFilesSanitizeEncoding, NativeRulesOnLinux)
{
    // This holds on Linux only; with other native rules the colon in the next line would be
    // replaced too.
    EXPECT_EQ(native_filename_rules(), FilenameRules::Posix);
    EXPECT_EQ(sanitize_filename(QStringLiteral("a/b:c")).toStdString(), "a_b:c");
}

// Only the start and the end are given, because the place of the cut depends on how many bytes
// each character takes.
struct ShortenCase
{
    const char *what;
    QString name;
    QString must_start_with;
    QString must_end_with;
};

class UtilsFilesShorten : public ::testing::TestWithParam<ShortenCase>
{
};

TEST_P(UtilsFilesShorten, FitsWithRoomForSuffix)
{
    const ShortenCase &c = GetParam();
    const QString result = sanitize_filename(c.name, underscore, true);
    // The limit counts encoded bytes, not characters: the stem of 200 two-byte characters already
    // takes 400 bytes.
    const QByteArray encoded = QFile::encodeName(result);
    // A file name may have 255 bytes on common Linux file systems. The suffix takes 14 of them,
    // which leaves 241.
    EXPECT_LE(encoded.size(), 255 - int(qstrlen("(123).download"))) << c.what;
    EXPECT_GE(encoded.size(), 200) << c.what;  // not shortened more than needed
    EXPECT_TRUE(result.startsWith(c.must_start_with)) << c.what;
    EXPECT_TRUE(result.endsWith(c.must_end_with)) << c.what;
    EXPECT_EQ(QFile::decodeName(encoded), result) << c.what << ": a surrogate pair was cut";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UtilsFilesShorten,
    ::testing::Values(
        ShortenCase{"ascii stem", QString(300, QLatin1Char('a')) + ".txt", "aaaa", "a.txt"},
        ShortenCase{"two-byte stem", QString(200, QChar(0xE4)) + ".txt", QString(10, QChar(0xE4)), ".txt"},
        ShortenCase{"four-byte stem", QString::fromUtf8("😀").repeated(100) + ".txt",
                    QString::fromUtf8("😀😀"), "😀.txt"},
        ShortenCase{"long extension", "a." + QString(300, QLatin1Char('b')), "a.bbb", "bbb"},
        ShortenCase{"no extension", QString(400, QLatin1Char('c')), "ccc", "ccc"}));

TEST(UtilsFilesShortenShort, ShortNamesUnchanged)
{
    // The second name has exactly 241 characters, the longest that still fits and so must not be
    // cut.
    for (const QString &name : {QStringLiteral("foo.txt"), QString(241, QLatin1Char('x'))})
        EXPECT_EQ(sanitize_filename(name, underscore, true), name);
}

TEST(UtilsFilesShortenShort, ExactExample)
{
    // 237 characters of stem plus the extension fill the 241 bytes exactly.
    const QString result = sanitize_filename(QString(300, QLatin1Char('a')) + ".txt", underscore, true);
    EXPECT_EQ(result, QString(237, QLatin1Char('a')) + ".txt");
}

TEST(UtilsFilesWindowsDrive, ExpandsBareDrives)
{
    // Only one letter followed by a colon and nothing else counts as a bare drive, and it keeps
    // its case. On Windows "E:" alone means the current directory of that drive, whereas "E:\" is
    // its root. "E:foo", "foo:" and "1:" stay as they are.
    const std::pair<const char *, const char *> cases[] = {
        {"E:", "E:\\"}, {"e:", "e:\\"}, {"E:\\", "E:\\"}, {"E:foo", "E:foo"},
        {"foo:", "foo:"}, {"", ""}, {"1:", "1:"}, {"/home", "/home"},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(expand_windows_drive(QString::fromLatin1(path)).toStdString(), expected);
}

TEST(UtilsFilesMimetype, GuessesFromExtension)
{
    // The test creates none of these files, so the name alone has to be enough. Case does not
    // matter, and .tar.gz is recognised as a whole and not as plain .gz.
    const std::pair<const char *, const char *> cases[] = {
        {"test.jpg", "image/jpeg"},
        {"test.HTML", "text/html"},
        {"/some/dir/test.txt", "text/plain"},
        {"archive.tar.gz", "application/x-compressed-tar"},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(guess_mimetype(QString::fromLatin1(name)).toStdString(), expected) << name;
}

TEST(UtilsFilesMimetype, UnknownExtension)
{
    // The second argument asks for the general binary type in place of the ValueError that the
    // call below expects.
    EXPECT_EQ(guess_mimetype(QStringLiteral("test.nosuchext"), true).toStdString(),
              "application/octet-stream");
    try {
        guess_mimetype(QStringLiteral("test.nosuchext"));
        FAIL() << "no error";
    } catch (const ValueError &e) {
        EXPECT_EQ(e.text().toStdString(), "No MIME type found for test.nosuchext");
    }
}

TEST(UtilsFilesMimetype, Extensions)
{
    // Many types have several usual extensions, so these rows pin down one choice, such as .jpg
    // and not .jpeg. An unknown or empty type gives an empty string and no error.
    const std::pair<const char *, const char *> cases[] = {
        {"application/manifest+json", ".webmanifest"},
        {"application/x-hdf5", ".h5"},
        {"application/wasm", ".wasm"},
        {"application/octet-stream", ".bin"},
        {"application/postscript", ".ps"},
        {"application/vnd.ms-excel", ".xls"},
        {"application/vnd.ms-powerpoint", ".ppt"},
        {"application/xml", ".xsl"},
        {"audio/mpeg", ".mp3"},
        {"image/jpeg", ".jpg"},
        {"image/tiff", ".tiff"},
        {"text/html", ".html"},
        {"text/plain", ".txt"},
        {"video/mpeg", ".mpeg"},
        {"image/png", ".png"},           // from the platform's table
        {"application/pdf", ".pdf"},
        {"application/x-no-such-type", ""},
        {"", ""},
    };
    for (const auto &[type, expected] : cases)
        EXPECT_EQ(mimetype_extension(QString::fromLatin1(type)).toStdString(), expected) << type;
}

class UtilsFilesCleanup : public ::testing::Test
{
protected:
    QString make_file(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // gtest's ASSERT macros need a function that returns void, hence EXPECT here. The file is
        // closed on return, when the local QFile is destroyed.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    // The directory is deleted together with the fixture, including files that a failed test left
    // in it.
    QTemporaryDir m_dir{tarn::test::temp_root() + "/cleanup-XXXXXX"};
};

TEST_F(UtilsFilesCleanup, DeletesAtScopeEnd)
{
    const QString path = make_file("tmp");
    {
        // The guard needs a name: a temporary would be destroyed, and the file deleted, at the end
        // of this statement.
        const auto guard = cleanup_file(path);
        EXPECT_TRUE(QFile::exists(path));
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UtilsFilesCleanup, MovedGuardDeletesOnce)
{
    const QString path = make_file("tmp");
    // Declared outside the block so that it outlives inner, whose destruction must leave the file
    // in place.
    std::optional<CleanupFile> outer;
    {
        CleanupFile inner = cleanup_file(path);
        outer.emplace(std::move(inner));
        // The move takes the path away from the source, which leaves its destructor with no file
        // to delete.
        EXPECT_TRUE(inner.path().isEmpty());
    }
    EXPECT_TRUE(QFile::exists(path));  // the moved-from guard did nothing
    outer.reset();
    EXPECT_FALSE(QFile::exists(path));
}

// The deletion runs in the guard's destructor, where an escaping exception would normally end the
// program.
TEST_F(UtilsFilesCleanup, FailureIsOnlyLogged)
{
    // Deleting a file that is gone already fails; that is logged, not thrown.
    EXPECT_NO_THROW({ const auto guard = cleanup_file(m_dir.filePath("missing")); });
}

}  // namespace tarn::test_files
