/*
 * Tests the INI-style state file: parsing text into a document, comparing recorded versions with
 * the running ones, editing, and writing back. Most tests put bytes into a file in a temporary
 * directory, build a StateConfig from it and check the document, the change flags or the bytes
 * left by save(). Loading follows an order that the tests rely on: parse, compare the versions
 * found in the file, then record the running ones in the document. Loading leaves the disk alone;
 * save() is what writes. The last test works on process-wide state and resets the standard
 * directories at its end.
 */
#include "config/statefile.h"
#include "utils/loghandlers.h"
#include "utils/standarddir.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tarn::test_statefile {

using configexc::ConfigFileErrors;
using configfiles::IniDocument;
using configfiles::StateConfig;
using configfiles::VersionChange;

// The versions that count as running here. The three texts differ, so mixing up two of the fields
// or keys makes a test fail.
StateConfig::Versions versions()
{
    return StateConfig::Versions{QStringLiteral("5.15.2"), QStringLiteral("5.15.3"),
                                 QStringLiteral("1.2.3")};
}

// gtest builds a new fixture object for each test, so a test starts with an empty directory and no
// state file in it.
class StateFileTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("state")); }

    // A failed ASSERT leaves just this helper: the failure is recorded, but the calling test goes
    // on.
    void write(const QByteArray &content) const
    {
        // WriteOnly without Append truncates, so a second write() replaces the old content. The
        // destructor closes the file, so a following load() sees all the bytes.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // A file that cannot be opened gives empty bytes, the same as an empty file, so a caller that
    // needs the file to exist must check that separately.
    QByteArray read() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The data directory is just a text here and need not exist: the content comes from path(),
    // while "/the/data" is what the error messages must quote.
    StateConfig load() const { return StateConfig(path(), QStringLiteral("/the/data"), versions()); }

    QTemporaryDir dir;
};

// ---------------------------------------------------------------- reading

TEST_F(StateFileTest, MissingFileGivesTheStandardSectionsAndNoChanges)
{
    const StateConfig state = load();
    // The three sections are there without any file, in this order, which is also the order in
    // which save() writes them.
    EXPECT_EQ(state.document().sections(),
              QStringList({"general", "geometry", "inspector"}));
    EXPECT_EQ(state.document().keys("general"), QStringList({"qt_version", "qtwe_version", "version"}));
    EXPECT_EQ(state.value("general", "qt_version"), QString("5.15.2"));
    EXPECT_EQ(state.value("general", "qtwe_version"), QString("5.15.3"));
    EXPECT_EQ(state.value("general", "version"), QString("1.2.3"));
    // Without a file there is nothing to compare with, so the flags stay false even though the
    // running versions have just been recorded.
    EXPECT_FALSE(state.qt_version_changed());
    EXPECT_FALSE(state.qtwe_version_changed());
    EXPECT_EQ(state.version_changed(), VersionChange::unknown);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(StateFileTest, ReadsSectionsAndCaseInsensitiveKeys)
{
    // Mixes both comment signs, both delimiters, a blank line and a key without a value.
    write("# comment\n"
          "[General]\n"
          "Session = work\n"
          "; another comment\n"
          "\n"
          "[geometry]\n"
          "MainWindow: AdnQ3w==\n"
          "Empty =\n");
    const StateConfig state = load();
    EXPECT_EQ(state.value("General", "session"), QString("work"));
    EXPECT_EQ(state.value("General", "SESSION"), QString("work"));
    // Section names keep their case, unlike keys. "general" exists beside "General" because
    // loading adds it for the versions, but it has no session key.
    EXPECT_EQ(state.value("general", "session"), std::nullopt);
    // The line is split at its first delimiter, the colon, so the equals signs at the end stay in
    // the value.
    EXPECT_EQ(state.value("geometry", "mainwindow"), QString("AdnQ3w=="));
    // A key without a value holds an empty text, which differs from the nullopt of an absent key.
    EXPECT_EQ(state.value("geometry", "empty"), QString(""));
    EXPECT_EQ(state.document().keys("geometry"), QStringList({"mainwindow", "empty"}));
}

TEST_F(StateFileTest, DropsObsoleteKeys)
{
    write("[general]\nfooled = 1\nbackend-warning-shown = 1\nold-qt-warning-shown = 1\n"
          "quickstart-done = 1\n[geometry]\ninspector = abc\nmainwindow = def\n");
    const StateConfig state = load();
    // The kept key stays in front, and the versions are appended behind it because the file had
    // none.
    EXPECT_EQ(state.document().keys("general"),
              QStringList({"quickstart-done", "qt_version", "qtwe_version", "version"}));
    EXPECT_EQ(state.document().keys("geometry"), QStringList({"mainwindow"}));
    // The obsolete "inspector" is a key inside [geometry]. The section of the same name is a
    // standard one and must not be dropped with it.
    EXPECT_TRUE(state.document().has_section("inspector"));
}

TEST_F(StateFileTest, IndentedLinesContinueValues)
{
    // An indented line loses its indentation and joins the value with a line break. The blank line
    // before "three" belongs to the value because an indented line follows it; the one before
    // "last" is dropped because the next line starts a new key.
    const IniDocument document =
        IniDocument::parse("[a]\nkey = one\n  two\n\n\tthree\nnext = x\n  more\n\nlast = y\n");
    EXPECT_EQ(document.value("a", "key"), QString("one\ntwo\n\nthree"));
    EXPECT_EQ(document.value("a", "next"), QString("x\nmore"));
    EXPECT_EQ(document.value("a", "last"), QString("y"));
}

struct SyntaxCase
{
    // Becomes the last part of the gtest name, so it must be unique within the suite and made of
    // letters, digits and underscores.
    const char *name;
    QByteArray content;
    // The complete parser message, compared as a whole.
    const char *error;
};

class StateFileSyntaxTest : public StateFileTest, public ::testing::WithParamInterface<SyntaxCase>
{
};

TEST_P(StateFileSyntaxTest, IsFatalAndNamesTheDataDirectory)
{
    write(GetParam().content);
    // Holds a copy of the exception, so the checks can run outside the handler. It stays empty
    // when load() throws nothing.
    std::optional<ConfigFileErrors> error;
    try {
        load();
    } catch (const ConfigFileErrors &e) {
        error = e;
    }
    // Has to be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->fatal());
    EXPECT_EQ(error->basename(), "state");
    // Also an ASSERT: first() on an empty list is undefined.
    ASSERT_EQ(error->errors().size(), 1);
    EXPECT_EQ(error->errors().first().text, "While loading state file from /the/data");
    EXPECT_EQ(error->errors().first().exception, GetParam().error);
    // The full text is a heading with the base name, then one line for the error, indented by two
    // spaces, made of its text, a colon and the parser message.
    EXPECT_EQ(error->text(), QStringLiteral("Errors occurred while reading state:\n"
                                            "  While loading state file from /the/data: %1")
                                 .arg(GetParam().error));
}

// Line numbers start at 1 and point to the offending line, which is quoted as written, with its
// leading space in EmptyKey. That indented line follows a header, so there is no value it could
// continue. KeyTwiceInAnotherCase names the key in lower case but quotes the line with its
// capital. NotUtf8 has no line number, as it is reported for the file as a whole.
INSTANTIATE_TEST_SUITE_P(
    StateFile, StateFileSyntaxTest,
    ::testing::Values(
        SyntaxCase{"KeyBeforeSection", "key = value\n[general]\n",
                   "Line 1: key outside of a section: 'key = value'"},
        SyntaxCase{"NoDelimiter", "[general]\nfoo = bar\ngarbage\n",
                   "Line 3: no '=' or ':' in line: 'garbage'"},
        SyntaxCase{"EmptyKey", "[general]\n = bar\n", "Line 2: empty key: ' = bar'"},
        SyntaxCase{"UnclosedHeader", "[general\n", "Line 1: invalid section header: '[general'"},
        SyntaxCase{"EmptyHeader", "[]\n", "Line 1: invalid section header: '[]'"},
        SyntaxCase{"SectionTwice", "[general]\n[geometry]\n[general]\n",
                   "Line 3: section 'general' already exists: '[general]'"},
        SyntaxCase{"KeyTwiceInAnotherCase", "[general]\nversion = 1\nVersion = 2\n",
                   "Line 3: key 'version' in section 'general' already exists: 'Version = 2'"},
        SyntaxCase{"NotUtf8", "[general]\nversion = \xff\xfe\n", "The file is not valid UTF-8"}),
    [](const ::testing::TestParamInfo<SyntaxCase> &info) { return info.param.name; });

// ---------------------------------------------------------------- change flags

struct ChangeCase
{
    // Used as the gtest name, with the same limits as in SyntaxCase.
    const char *name;
    std::optional<QByteArray> content;  // no file when absent
    bool qt_changed;
    bool qtwe_changed;
    VersionChange version;
};

class StateFileChangeTest : public StateFileTest, public ::testing::WithParamInterface<ChangeCase>
{
};

// The flags must come from the values in the file. When load() returns, [general] already holds
// the running versions, so a comparison made that late would find them equal.
TEST_P(StateFileChangeTest, ComparesTheGeneralSectionAsRead)
{
    // With nullopt nothing is written, which leaves the fresh directory without a state file.
    if (GetParam().content)
        write(*GetParam().content);
    const StateConfig state = load();
    EXPECT_EQ(state.qt_version_changed(), GetParam().qt_changed);
    EXPECT_EQ(state.qtwe_version_changed(), GetParam().qtwe_changed);
    EXPECT_EQ(state.version_changed(), GetParam().version);
}

// A complete [general] section as an earlier run would have left it, with the three versions in
// the order Qt, QtWebEngine, program.
QByteArray general(const char *qt, const char *qtwe, const char *version)
{
    // Starts with a QByteArray because two plain char pointers cannot be added.
    return QByteArray("[general]\nqt_version = ") + qt + "\nqtwe_version = " + qtwe +
           "\nversion = " + version + "\n";
}

// Old versions are compared with 5.15.2, 5.15.3 and 1.2.3. The first number that differs decides:
// 1.1.9 gives minor although 9 is above 3, and 0.9 gives major. A higher old version is a
// downgrade whichever number differs, as with 1.2.4 and 2. A missing [general] counts as a first
// start with no changes, but a [general] without version keys counts as changed for both Qt
// versions.
INSTANTIATE_TEST_SUITE_P(
    StateFile, StateFileChangeTest,
    ::testing::Values(
        ChangeCase{"FirstStart", std::nullopt, false, false, VersionChange::unknown},
        ChangeCase{"NoGeneralSection", QByteArray("[geometry]\n"), false, false, VersionChange::unknown},
        ChangeCase{"EmptyGeneralSection", QByteArray("[general]\n"), true, true, VersionChange::unknown},
        ChangeCase{"Equal", general("5.15.2", "5.15.3", "1.2.3"), false, false, VersionChange::equal},
        ChangeCase{"QtChanged", general("5.15.1", "5.15.3", "1.2.3"), true, false, VersionChange::equal},
        ChangeCase{"QtWebEngineChanged", general("5.15.2", "5.15.2", "1.2.3"), false, true,
                   VersionChange::equal},
        ChangeCase{"Patch", general("5.15.2", "5.15.3", "1.2.2"), false, false, VersionChange::patch},
        ChangeCase{"Minor", general("5.15.2", "5.15.3", "1.1.9"), false, false, VersionChange::minor},
        ChangeCase{"Major", general("5.15.2", "5.15.3", "0.9"), false, false, VersionChange::major},
        ChangeCase{"Downgrade", general("5.15.2", "5.15.3", "1.2.4"), false, false,
                   VersionChange::downgrade},
        ChangeCase{"MajorDowngrade", general("5.15.2", "5.15.3", "2"), false, false,
                   VersionChange::downgrade},
        ChangeCase{"Unparsable", general("5.15.2", "5.15.3", "garbage"), false, false,
                   VersionChange::unknown}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return info.param.name; });

TEST_F(StateFileTest, UnparsableOldVersionIsLogged)
{
    write(general("5.15.2", "5.15.3", "garbage"));
    // Has to exist before load(), since the message is logged while loading.
    log::LogCapture capture;
    load();
    EXPECT_TRUE(capture.messages().contains("Unable to parse old version garbage"));
}

TEST_F(StateFileTest, RecordsTheRunningVersionsAfterComparing)
{
    write(general("5.12.0", "5.12", "0.1"));
    const StateConfig state = load();
    // The flag keeps the result of the comparison with 5.12.0, while the document below already
    // gives the running versions, without any save().
    EXPECT_TRUE(state.qt_version_changed());
    EXPECT_EQ(state.value("general", "qt_version"), QString("5.15.2"));
    EXPECT_EQ(state.value("general", "qtwe_version"), QString("5.15.3"));
    EXPECT_EQ(state.value("general", "version"), QString("1.2.3"));
}

// One pairing of a version change with a filter name and the expected answer.
struct FilterCase
{
    VersionChange change;
    const char *filter;
    bool matches;
};

TEST(StateFileVersionChange, MatchesFilter)
{
    // A filter names the smallest upgrade that matches: "minor" takes minor and major but not
    // patch. Downgrade, equal and unknown fail even the widest filter, "patch", and "never"
    // refuses even a major upgrade.
    const FilterCase cases[] = {
        {VersionChange::major, "major", true},    {VersionChange::minor, "major", false},
        {VersionChange::major, "minor", true},    {VersionChange::minor, "minor", true},
        {VersionChange::patch, "minor", false},   {VersionChange::patch, "patch", true},
        {VersionChange::minor, "patch", true},    {VersionChange::downgrade, "patch", false},
        {VersionChange::equal, "patch", false},   {VersionChange::unknown, "patch", false},
        {VersionChange::major, "never", false},
    };
    for (const FilterCase &c : cases)
        EXPECT_EQ(configfiles::matches_filter(c.change, c.filter), c.matches) << configfiles::version_change_name(c.change).toStdString() << " " << c.filter;
    // A filter name that is not known is a programming error and throws, instead of quietly
    // matching nothing.
    EXPECT_THROW(configfiles::matches_filter(VersionChange::major, "sometimes"), ProgrammingError);
}

TEST(StateFileVersionChange, ChangelogAfterMinorUpgrade)
{
    // The old version comes first. With the arguments swapped, an upgrade would come out as a
    // downgrade.
    const auto change = [](const char *from, const char *to) {
        return configfiles::compare_versions(VersionNumber::parse(from), VersionNumber::parse(to));
    };
    EXPECT_TRUE(configfiles::matches_filter(change("1.2.3", "1.3.0"), "minor"));
    EXPECT_FALSE(configfiles::matches_filter(change("1.2.3", "1.2.4"), "minor"));
}

// ---------------------------------------------------------------- writing

TEST_F(StateFileTest, SaveWritesTheDocument)
{
    write("[general]\nsession = work\n[geometry]\n");
    StateConfig state = load();
    state.set("geometry", "MainWindow", "AAA=");
    // A line break cannot stand in a plain line, so this value is expected in quotes, with a
    // backslash and an n in place of the break.
    state.set("general", "contact-info", "line one\nline two");
    // Setting a key in a section that does not exist creates the section at the end.
    state.set("new", "empty", "");
    state.save();
    // Keys appear in the order they were added: session from the file, the versions from loading,
    // contact-info from set(). [inspector] also comes from loading. A section ends with a blank
    // line, and an empty value leaves no space after the equals sign.
    EXPECT_EQ(read(), "[general]\n"
                      "session = work\n"
                      "qt_version = 5.15.2\n"
                      "qtwe_version = 5.15.3\n"
                      "version = 1.2.3\n"
                      "contact-info = \"line one\\nline two\"\n"
                      "\n"
                      "[geometry]\n"
                      "mainwindow = AAA=\n"
                      "\n"
                      "[inspector]\n"
                      "\n"
                      "[new]\n"
                      "empty =\n"
                      "\n");
}

// Texts that a plain "key = value" line cannot hold as they are.
const QStringList &awkward_texts()
{
    // The texts look like comments, headers, entries or the writer's own quotes and escapes, or
    // have outer blanks that plain reading would strip. The nul is added as a QChar because a C
    // string would end there, and lone surrogates have no UTF-8 form, so they must be escaped to
    // survive. The texts also serve as keys of one section, so they must stay distinct when
    // lowercased.
    static const QStringList texts = {
        "plain", "ünïcödé ✓", "two\nlines", "blank\n\nline", " spaced ", "\ttabbed\t",
        "a = b : c", "#not a comment", ";nor this", "line one\n#comment-like\n;this too",
        "trailing newline\n", "\nleading newline", "\n\n", "windows\r\nline", "cr at end\r",
        "x\n[general]\nversion = 9", "\n  indented\n\tcontinuation", "[section-like]",
        "\"quoted\"", "\"", "\"unbalanced", "back\\slash \\n \\u0041 \\", "ends with \\",
        QString("nul") + QChar(0) + "byte", QString("lone") + QChar(0xd800) + "surrogate",
        QString(QChar(0xdc80)) + "escaped byte", QString("bell\a vt\v ff\f del") + QChar(0x7f),
        QString("nbsp") + QChar(0xa0), QString(QChar(0x2028)) + "line separator", "\xf0\x9f\x98\x80",
        QString(QChar(0xfeff)) + "bom", "key = value", "a:b", "=", ":", "[", "]", "#", " ", "\t"};
    return texts;
}

// Each text is used as a value, as a key and as a section name. For text 0 that is key0 = plain in
// [values], plain = value0 in [keys], and key = section0 in [plain].
TEST_F(StateFileTest, SavedFileReadsBackExactly)
{
    StateConfig state = load();
    const QStringList &texts = awkward_texts();
    for (int i = 0; i < texts.size(); ++i) {
        state.set("values", QStringLiteral("key%1").arg(i), texts.at(i));
        state.set("keys", texts.at(i), QStringLiteral("value%1").arg(i));
        state.set(texts.at(i), "key", QStringLiteral("section%1").arg(i));
    }
    // Empty names are allowed through set(), although a plain " = bar" or "[]" is a syntax error,
    // so the writer has to use another form for them.
    state.set("keys", "", "empty key");
    state.set("", "key", "empty section");
    state.save();

    // A second object reads the file from disk, so nothing can come from the memory of the first.
    const StateConfig again = load();
    for (int i = 0; i < texts.size(); ++i) {
        // Label for failures; the index identifies texts that do not print well.
        const std::string what = QString("text %1: ").arg(i).toStdString() + texts.at(i).toStdString();
        EXPECT_EQ(again.value("values", QStringLiteral("key%1").arg(i)), texts.at(i)) << what;
        EXPECT_EQ(again.value("keys", texts.at(i)), QStringLiteral("value%1").arg(i)) << what;
        EXPECT_EQ(again.value(texts.at(i), "key"), QStringLiteral("section%1").arg(i)) << what;
    }
    EXPECT_EQ(again.value("keys", ""), QString("empty key"));
    EXPECT_EQ(again.value("", "key"), QString("empty section"));
    // Compares the order of sections and keys too, which the single lookups above do not show.
    EXPECT_EQ(again.document().sections(), state.document().sections());
    EXPECT_EQ(again.document().keys("keys"), state.document().keys("keys"));
    // The first save recorded 1.2.3. The text containing "[general]" and "version = 9" must not
    // have reached the file as real lines.
    EXPECT_EQ(again.version_changed(), VersionChange::equal);
}

TEST_F(StateFileTest, FilesOfEarlierVersionsReadAsBeforeAndKeepTheirPlainLines)
{
    // The value of contact-info is spread over indented lines with a blank line inside, the form
    // that reading still has to accept.
    write("[general]\n"
          "session = work\n"
          "contact-info = line one\n"
          "\tline two\n"
          "\n"
          "\tline four\n"
          "qt_version = 5.15.2\n"
          "qtwe_version = 5.15.3\n"
          "version = 1.2.3\n"
          "\n"
          "[geometry]\n"
          "mainwindow = AdnQ3w==\n"
          "\n"
          "[inspector]\n"
          "\n");
    StateConfig state = load();
    EXPECT_EQ(state.value("general", "contact-info"), QString("line one\nline two\n\nline four"));
    EXPECT_EQ(state.value("geometry", "mainwindow"), QString("AdnQ3w=="));
    state.save();
    // The continued value is rewritten as one quoted line, and the other lines stay byte for byte
    // the same. The versions were in the file already, so they are updated in place and not moved
    // to the end.
    EXPECT_EQ(read(), "[general]\n"
                      "session = work\n"
                      "contact-info = \"line one\\nline two\\n\\nline four\"\n"
                      "qt_version = 5.15.2\n"
                      "qtwe_version = 5.15.3\n"
                      "version = 1.2.3\n"
                      "\n"
                      "[geometry]\n"
                      "mainwindow = AdnQ3w==\n"
                      "\n"
                      "[inspector]\n"
                      "\n");
}

TEST_F(StateFileTest, ManyKeysAndSectionsAreRead)
{
    // Read in a blink; looking every key up in a list instead took minutes.
    const int count = 300000;
    // Keys are written with a capital and looked up in upper case below, so the lowercasing is
    // part of the large load as well.
    QByteArray content = "[general]\nversion = 1.2.3\n[many]\n";
    for (int i = 0; i < count; ++i)
        content += "Key" + QByteArray::number(i) + " = value " + QByteArray::number(i) + "\n";
    for (int i = 0; i < count / 10; ++i)
        content += "[section " + QByteArray::number(i) + "]\nkey = " + QByteArray::number(i) + "\n";
    write(content);

    StateConfig state = load();
    EXPECT_EQ(state.document().keys("many").size(), count);
    // Three standard sections, 30000 numbered ones and [many] make 30004.
    EXPECT_EQ(state.document().sections().size(), 3 + count / 10 + 1);
    // Steps of 997 check 301 keys spread over the whole range.
    for (int i = 0; i < count; i += 997)
        EXPECT_EQ(state.value("many", QStringLiteral("KEY%1").arg(i)), QStringLiteral("value %1").arg(i));
    EXPECT_EQ(state.value("section 12345", "key"), QString("12345"));
    EXPECT_EQ(state.document().keys("many").last(), QStringLiteral("key%1").arg(count - 1));
}

TEST_F(StateFileTest, SaveReplacesTheFileAtomically)
{
    write("[general]\nold = 1\n");
    StateConfig state = load();
    state.remove("general", "old");
    state.save();
    EXPECT_FALSE(read().contains("old"));
    // Hidden files are listed too, so a temporary file left behind by save() would show up under a
    // dotted name as well.
    const QStringList leftovers =
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    // Also proves that the state file exists, which the check on read() cannot, since a missing
    // file reads as empty.
    EXPECT_EQ(leftovers, QStringList({"state"}));
}

TEST_F(StateFileTest, SaveIntoAMissingDirectoryFails)
{
    // Building the state succeeds, because a missing file is a fresh state even when its directory
    // is missing. The failure comes with save(), which does not create the directory.
    StateConfig state(dir.filePath("gone/state"), dir.path(), versions());
    EXPECT_THROW(state.save(), FileError);
}

// ---------------------------------------------------------------- document

// A parse error quotes a short start of what it is about, whatever its
// length.
TEST_F(StateFileTest, ParseErrorsQuoteAShortExcerpt)
{
    const QByteArray huge(1000 * 1000, 'x');
    // An excerpt has at most 80 characters of the original, followed by a single ellipsis
    // character.
    const QString start(80, 'x');
    const QString ellipsis(QChar(0x2026));
    struct Case
    {
        QByteArray content;
        QString error;
    };
    // In the header cases the bracket counts towards the 80, so 79 letters follow it. The repeated
    // key is cut once as a name and once as the start of its line, which gives the same excerpt
    // twice.
    const Case cases[] = {
        {"[general]\n" + huge + "\n",
         QStringLiteral("Line 2: no '=' or ':' in line: '%1%2'").arg(start, ellipsis)},
        {"[" + huge + "\n", QStringLiteral("Line 1: invalid section header: '[%1%2'")
                                .arg(start.left(79), ellipsis)},
        {"[general]\n" + huge + " = 1\n" + huge + " = 2\n",
         QStringLiteral("Line 3: key '%1%2' in section 'general' already exists: '%1%2'")
             .arg(start, ellipsis)},
        {"[" + huge + "]\n[" + huge + "]\n",
         QStringLiteral("Line 2: section '%1%2' already exists: '[%3%2'")
             .arg(start, ellipsis, start.left(79))},
    };
    for (const Case &c : cases) {
        write(c.content);
        try {
            load();
            // Reached when load() throws nothing. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "no error";
        } catch (const ConfigFileErrors &e) {
            ASSERT_EQ(e.errors().size(), 1);
            EXPECT_EQ(e.errors().first().exception, c.error);
            // The longest message holds two excerpts of 81 characters, so 400 leaves room for the
            // wording but not for an uncut line.
            EXPECT_LT(e.text().size(), 400);
        }
    }
}

TEST(StateFileIniDocument, EditsSectionsAndKeys)
{
    IniDocument document;
    document.set("s", "Key", "1");
    // The same key in another case replaces the value and adds no second key.
    document.set("s", "KEY", "2");
    EXPECT_EQ(document.keys("s"), QStringList({"key"}));
    EXPECT_EQ(document.value("s", "key"), QString("2"));
    EXPECT_TRUE(document.contains("s", "kEy"));
    EXPECT_FALSE(document.contains("S", "key"));
    EXPECT_TRUE(document.remove("s", "KEY"));
    // The result tells whether something was removed. A key already gone and an unknown section
    // both give false and do not throw.
    EXPECT_FALSE(document.remove("s", "key"));
    EXPECT_FALSE(document.remove("missing", "key"));
    document.add_section("t");
    // Adding an existing section changes nothing: "s" keeps its place before "t".
    document.add_section("s");
    EXPECT_EQ(document.sections(), QStringList({"s", "t"}));
    EXPECT_TRUE(document.remove_section("s"));
    EXPECT_FALSE(document.remove_section("s"));
    EXPECT_EQ(document.sections(), QStringList({"t"}));
}

TEST(StateFileIniDocument, RemovingKeepsTheOrderOfTheRest)
{
    IniDocument document;
    for (const char *section : {"a", "b", "c"}) {
        for (const char *key : {"one", "two", "three", "four"})
            document.set(section, key, QString(section) + key);
    }
    // Removes entries in front of others, so that lookups of the later ones are tested after they
    // have moved up.
    EXPECT_TRUE(document.remove("a", "TWO"));
    EXPECT_TRUE(document.remove("a", "one"));
    EXPECT_TRUE(document.remove_section("b"));
    // A removed key that is set again goes to the end, while changing an existing one keeps its
    // place: three, four, two.
    document.set("a", "Two", "again");
    document.set("a", "four", "changed");
    // The section is created anew behind "c" and must not bring back its four old keys.
    document.set("b", "new", "x");

    EXPECT_EQ(document.sections(), QStringList({"a", "c", "b"}));
    EXPECT_EQ(document.keys("a"), QStringList({"three", "four", "two"}));
    EXPECT_EQ(document.value("a", "three"), QString("athree"));
    EXPECT_EQ(document.value("a", "four"), QString("changed"));
    EXPECT_EQ(document.value("a", "two"), QString("again"));
    EXPECT_EQ(document.value("a", "one"), std::nullopt);
    EXPECT_EQ(document.value("c", "four"), QString("cfour"));
    EXPECT_EQ(document.keys("b"), QStringList({"new"}));
}

// ---------------------------------------------------------------- errors

TEST(StateFileConfigFileErrors, TextAndHtml)
{
    // The fields are the text, the message, the type of the exception and a traceback, which is
    // empty here.
    configexc::ConfigErrorDesc plain{"While reading", "No such file", "OSError", {}};
    configexc::ConfigErrorDesc traced{"While <parsing>", "bad & worse", "ValueError", "frame 1"};
    EXPECT_EQ(plain.to_string(), "While reading: No such file");
    // The type appears for the description with a traceback; the plain one above leaves out its
    // "OSError".
    EXPECT_EQ(traced.to_string(), "While <parsing> - ValueError: bad & worse");
    // Gives a changed copy: "plain" still prints without the suffix further down.
    EXPECT_EQ(plain.with_text("more").text, "While reading (more)");

    log::LogCapture capture(log::Level::Info);
    const ConfigFileErrors errors("autoconfig.yml", {plain, traced});
    EXPECT_FALSE(errors.fatal());
    EXPECT_EQ(errors.text(), "Errors occurred while reading autoconfig.yml:\n"
                             "  While reading: No such file\n"
                             "  While <parsing> - ValueError: bad & worse");
    // Two descriptions but one message, the one that carries the traceback.
    EXPECT_EQ(capture.messages().size(), 1);
    EXPECT_TRUE(capture.messages().value(0).contains("frame 1"));
    // The HTML form escapes text and message, leaves out the type and shows the traceback in a pre
    // block.
    EXPECT_EQ(errors.to_html(), "Errors occurred while reading autoconfig.yml:\n"
                                "<ul>\n"
                                "  <li>\n    <b>While reading</b>: No such file\n  </li>\n"
                                "  <li>\n    <b>While &lt;parsing&gt;</b>: bad &amp; worse\n"
                                "    <pre>\nframe 1\n    </pre>\n  </li>\n"
                                "</ul>\n");
}

// ---------------------------------------------------------------- process-wide state

TEST(StateFileInit, ReadsTheStateInTheDataDirectory)
{
    QTemporaryDir base;
    standarddir::init(standarddir::Options{base.path(), {}});
    QFile file(QDir(standarddir::data()).filePath("state"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[general]\nsession = kept\n");
    // The bytes must be on disk before init_state() reads the file through another handle.
    file.close();

    configfiles::init_state(versions());
    ASSERT_TRUE(configfiles::state_initialized());
    EXPECT_EQ(configfiles::state().filename(), file.fileName());
    EXPECT_EQ(configfiles::state().value("general", "session"), QString("kept"));
    // Creating a QSettings here shows that its default location has been moved below the config
    // directory.
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, "org", "app");
    EXPECT_TRUE(settings.fileName().startsWith(QDir(standarddir::config(true)).filePath("qsettings/")))
        << settings.fileName().toStdString();

    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("garbage\n");
    file.close();
    // Opening for writing cut the file down to "garbage", which has no delimiter. The failed
    // second call must leave the state from the first in place.
    EXPECT_THROW(configfiles::init_state(versions()), ConfigFileErrors);
    EXPECT_EQ(configfiles::state().value("general", "session"), QString("kept"));
    // Drops the directories of this test, so that later tests in the process do not point into the
    // temporary directory removed here.
    standarddir::init(std::nullopt);
}

}  // namespace tarn::test_statefile
