/*
 * Runs external chooser programs, played by small shell scripts, and checks which paths come back,
 * which messages are logged and what happens to the temporary file. A script gets the name of that
 * file where its arguments hold "{}" and writes its choice there; otherwise the choice is read
 * from its standard output. The fixture's choose() waits for the finished signal and keeps the
 * file's path and permissions for the checks that follow. The last test goes through the
 * configuration instead of a command passed in directly.
 */
#include "misc/filechooser.h"

#include "config/config.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::test_filechooser {

using filechooser::ExternalFileChooser;
using filechooser::Mode;
using usertypes::MessageLevel;

// Choosers are small shell scripts run as the program (the chooser itself
// starts them without a shell); they see their arguments as given.
class FileChooserTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QDir::cleanPath(dir.path());
        QDir(root).mkdir("folder");
        QFile file(path("file"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // The configuration is shared by the whole process, so a chooser command set in one test would
    // otherwise reach the next.
    void TearDown() override { config::instance().clear(); }

    QString path(const QString &name) const { return QDir(root).filePath(name); }

    // Runs a chooser to its end; the temporary file it was given (if any)
    // is in `tempfile`.
    QStringList choose(Mode mode, const QStringList &command)
    {
        ExternalFileChooser chooser(mode, command);
        // Attached before start(), so that a finished signal emitted during start() is counted
        // too.
        QSignalSpy finished(&chooser, &ExternalFileChooser::finished);
        chooser.start();
        // The file exists from the start until the program ended.
        tempfile_permissions = QFileInfo(chooser.tempfile_path()).permissions();
        // wait() notices only signals that arrive while it runs. The count is therefore looked at
        // first, or a chooser that is already done would use up the ten seconds and fail.
        EXPECT_TRUE(finished.size() == 1 || finished.wait(10000));
        tempfile = chooser.tempfile_path();
        // The marker matches no expected list, so a timeout cannot pass for an empty choice.
        return finished.isEmpty() ? QStringList{"<not finished>"}
                                  : finished.first().first().toStringList();
    }

    // sh -c SCRIPT sh ARGS...
    static QStringList sh(const QString &script, const QStringList &args = {})
    {
        // The second "sh" becomes $0 of the script, so `args` begin at $1: with {path("file"),
        // "{}"} the script finds the file as $1 and the temporary file as $2.
        return QStringList{"sh", "-c", script, "sh"} + args;
    }

    QTemporaryDir dir;
    QString root;
    QString tempfile;
    QFileDevice::Permissions tempfile_permissions;
    test::MessageRecorder messages;
};

TEST_F(FileChooserTest, PathsComeFromTheTempfileOrTheOutputAndAreChecked)
{
    struct Case
    {
        const char *name;
        Mode mode;
        QStringList command;
        QStringList paths;
        QStringList warnings;
    };
    // printf repeats its format for the extra argument, so $1 and $2 end up on a line each in the
    // file named by $3.
    const QString to_file = QStringLiteral("printf '%s\\n' \"$1\" \"$2\" > \"$3\"");
    // In "several for one" the surplus path is a folder, yet only one warning is expected: the
    // list is cut to its first entry before the kind of each path is checked. In the
    // "--choosedir={}" case the script strips the prefix again to get at the file name.
    const Case cases[] = {
        {"file through {}", Mode::single_file, sh("printf '%s\\n' \"$1\" > \"$2\"", {path("file"), "{}"}),
         {path("file")}, {}},
        {"{} inside an argument", Mode::folder,
         sh("printf '%s\\n' \"$1\" > \"${2#--choosedir=}\"", {path("folder"), "--choosedir={}"}),
         {path("folder")}, {}},
        {"standard output", Mode::single_file, sh("echo \"$1\"", {path("file")}), {path("file")}, {}},
        {"several files", Mode::multiple_files, sh(to_file, {path("file"), path("file"), "{}"}),
         {path("file"), path("file")}, {}},
        {"several for one", Mode::single_file, sh(to_file, {path("file"), path("folder"), "{}"}),
         {path("file")}, {"More than one file/folder chosen, using only the first"}},
        {"missing", Mode::multiple_files, sh(to_file, {path("nothing"), path("file"), "{}"}),
         {path("file")}, {"Ignoring non-existent file '" + path("nothing") + "'"}},
        {"folder for a file", Mode::single_file, sh("echo \"$1\"", {path("folder")}), {},
         {"Expected file but got folder, ignoring '" + path("folder") + "'"}},
        {"file for a folder", Mode::folder, sh("echo \"$1\"", {path("file")}), {},
         {"Expected folder but got file, ignoring '" + path("file") + "'"}},
        {"nothing chosen", Mode::folder, sh("true"), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder collects over the whole test; without this the warnings of earlier cases
        // would be compared again.
        messages.messages.clear();
        EXPECT_EQ(choose(c.mode, c.command), c.paths);
        EXPECT_EQ(messages.texts(MessageLevel::warning), c.warnings);
        EXPECT_TRUE(messages.texts(MessageLevel::error).isEmpty());
        if (!tempfile.isEmpty()) {
            EXPECT_TRUE(tempfile.contains("tarnwick-fileselect-"));
            EXPECT_FALSE(QFile::exists(tempfile)) << "removed afterwards";
            // Taken right after start(): neither group nor others may read or write the file while
            // the chooser has it.
            EXPECT_EQ(tempfile_permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther),
                      QFileDevice::Permissions());
        }
    }
}

TEST_F(FileChooserTest, FailuresAreReportedAndTheTempfileGoes)
{
    struct Case
    {
        const char *name;
        QStringList command;
        QString error;  // a prefix of the error message
    };
    const Case cases[] = {
        {"no such program", {path("no-such-chooser"), "--out={}"},
         "Choose-file '" + path("no-such-chooser") + "' failed to start: "},
        {"tempfile removed by the chooser", sh("rm \"$1\"", {"{}"}), "Failed to open tempfile "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.messages.clear();
        // A failed chooser still emits finished, with an empty list.
        EXPECT_EQ(choose(Mode::single_file, c.command), QStringList());
        const QStringList errors = messages.texts(MessageLevel::error);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().startsWith(c.error)) << errors.first().toStdString();
        // The file has to have been created even when the program never started, or its removal
        // would prove nothing.
        ASSERT_FALSE(tempfile.isEmpty());
        EXPECT_FALSE(QFile::exists(tempfile));
    }
}

TEST_F(FileChooserTest, ArgumentsReachTheProgramWithoutAShell)
{
    // Quotes, semicolons and $ in an argument stay as they are.
    const QString odd = QStringLiteral("a'b\"c; $(false) *");
    // The file must exist, as paths that do not are dropped from the result.
    QFile file(path(odd));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A shell reading this argument would replace $(false) and end the command at the semicolon,
    // so the name could not come back unchanged.
    EXPECT_EQ(choose(Mode::single_file, sh("printf '%s\\n' \"$1\" > \"$2\"", {path(odd), "{}"})),
              QStringList{path(odd)});
}

TEST_F(FileChooserTest, ChooseFilesUsesTheOptionOfTheMode)
{
    // The command has no "{}", so the folder is taken from what echo prints.
    config::instance().set_obj("fileselect.folder.command",
                               QVariantList{"sh", "-c", "echo \"$1\"", "sh", path("folder")});
    EXPECT_EQ(filechooser::choose_files(Mode::folder), QStringList{path("folder")});
    EXPECT_EQ(filechooser::command_option(Mode::single_file), "fileselect.single_file.command");
    EXPECT_EQ(filechooser::command_option(Mode::multiple_files), "fileselect.multiple_files.command");
}

}  // namespace tarn::test_filechooser
