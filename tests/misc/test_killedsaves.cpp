// A process killed with SIGKILL while it saves its settings leaves each file
// either as it was or as it was being written, never cut short.
//
// The child is this test executable itself, started with
// TARN_KILLED_SAVES_DIR set: it runs the program's own saving code
// (autoconfig.yml, the state file, the command history through the save
// manager) in a loop, each round writing one number everywhere.

#include "config/config.h"
#include "config/configfiles.h"
#include "config/statefile.h"
#include "misc/lineparser.h"
#include "misc/savemanager.h"
#include "support/printers.h"
#include "support/programenv.h"
#include "support/testenv.h"
#include "utils/yaml.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace tarn::test_killedsaves {

const char *const dir_variable = "TARN_KILLED_SAVES_DIR";
const char *const start_variable = "TARN_KILLED_SAVES_START";

// Enough values that writing a file takes a while.
constexpr int patterns = 300;
constexpr int state_keys = 300;
constexpr int history_lines = 100;  // completion.cmd_history_max_items

urlmatch::UrlPattern pattern(int i)
{
    return urlmatch::UrlPattern(QStringLiteral("*://host%1.example.com/*").arg(i));
}

// Writes round `round` into every file through the save manager.
class Writer
{
public:
    explicit Writer(const QString &dir)
        : m_yaml(QDir(dir).filePath("autoconfig.yml")),
          m_store(&m_yaml),
          m_state(QDir(dir).filePath("state"), dir),
          m_history(dir, "cmd-history", "completion.cmd_history_max_items")
    {
        m_manager.add_saveable("yaml-config", [this] { m_yaml.save(); },
                               savemanager::SaveManager::change_signal(&m_yaml, &configfiles::YamlConfig::changed));
        m_manager.add_saveable("state-config", [this] { m_state.save(); });
        m_manager.add_saveable("command-history", [this] { m_history.save(); });
    }

    void write(int round)
    {
        const QString value = QString::number(round);
        m_store.set_str("tabs.title.format", "round " + value, std::nullopt, true);
        for (int i = 0; i < patterns; ++i)
            m_store.set_str("content.images", round % 2 ? "true" : "false", pattern(i), true);
        m_store.set_str("url.default_page", "https://example.com/" + value, std::nullopt, true);
        for (int i = 0; i < state_keys; ++i)
            m_state.set("general", QStringLiteral("key%1").arg(i), value);
        QStringList &lines = m_history.data();
        lines.clear();
        for (int i = 0; i < history_lines; ++i)
            lines << QStringLiteral("open %1 ").arg(value) + QString(200, 'x');
        m_manager.save_command({});
    }

private:
    configfiles::YamlConfig m_yaml;
    config::Config m_store;
    configfiles::StateConfig m_state;
    LimitLineParser m_history;
    savemanager::SaveManager m_manager;
};

// The child's loop; skipped in a normal run.
TEST(KilledSaves, Child)
{
    const QString dir = qEnvironmentVariable(dir_variable);
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledSaves.FilesAreOldOrNew";
    test::init_program_environment();
    Writer writer(dir);
    for (int round = qEnvironmentVariableIntValue(start_variable);; ++round) {
        writer.write(round);
        std::printf("round %d\n", round);
        std::fflush(stdout);
    }
}

// The round a file holds; -1 when it is damaged or mixes rounds.
int autoconfig_round(const QString &path)
{
    configfiles::YamlConfig yaml(path);
    try {
        yaml.load();
    } catch (const Error &) {
        return -1;
    }
    const QString title = yaml.values("tabs.title.format").get_for_pattern(std::nullopt, false).toString();
    if (!title.startsWith("round "))
        return -1;
    const int round = title.mid(6).toInt();
    const configutils::Values &images = yaml.values("content.images");
    if (images.size() != patterns ||
        yaml.values("url.default_page").get_for_pattern(std::nullopt, false) !=
            QVariant("https://example.com/" + QString::number(round)))
        return -1;
    for (const configutils::ScopedValue &value : images) {
        if (value.value() != QVariant(round % 2 == 1))
            return -1;
    }
    return round;
}

int state_round(const QString &path, const QString &dir)
{
    try {
        configfiles::StateConfig state(path, dir);
        const std::optional<QString> first = state.value("general", "key0");
        if (!first)
            return -1;
        for (int i = 1; i < state_keys; ++i) {
            if (state.value("general", QStringLiteral("key%1").arg(i)) != first)
                return -1;
        }
        return first->toInt();
    } catch (const Error &) {
        return -1;
    }
}

int history_round(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QStringList lines = LineParser::split_lines(file.readAll(), false);
    if (lines.size() != history_lines || QSet<QString>(lines.begin(), lines.end()).size() != 1 ||
        !lines.first().startsWith("open "))
        return -1;
    return lines.first().split(' ').value(1).toInt();
}

TEST(KilledSaves, FilesAreOldOrNew)
{
    test::init_program_environment();
    QTemporaryDir dir;
    // Round 0 exists before the first child starts.
    {
        Writer writer(dir.path());
        writer.write(0);
    }
    const QString yaml_path = dir.filePath("autoconfig.yml");
    const QString state_path = dir.filePath("state");
    const QString history_path = dir.filePath("cmd-history");
    ASSERT_EQ(autoconfig_round(yaml_path), 0);
    ASSERT_EQ(state_round(state_path, dir.path()), 0);
    ASSERT_EQ(history_round(history_path), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(dir_variable, dir.path());
    int completed = 0;  // the last round written to every file
    int highest = 0;    // the highest round any file held
    int killed_while_running = 0;
    const QRegularExpression round_line("^round (\\d+)$", QRegularExpression::MultilineOption);
    for (int run = 0; run < 100; ++run) {
        QProcess child;
        env.insert(start_variable, QString::number(qMax(completed, highest) + 1));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=KilledSaves.Child"});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Wait for the child's first round, then kill it a random moment
        // later, usually in the middle of writing.
        QString output;
        ASSERT_TRUE(test::wait_until(
            [&] {
                output += QString::fromLatin1(child.readAllStandardOutput());
                return output.contains(round_line) || child.state() != QProcess::Running;
            },
            30000));
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
        QThread::usleep(QRandomGenerator::global()->bounded(40000));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        if (child.exitStatus() == QProcess::CrashExit)
            ++killed_while_running;
        output += QString::fromLatin1(child.readAllStandardOutput());

        // Every completed round was written to all three files; the round
        // being written when the kill came may be in some of them.
        QRegularExpressionMatchIterator matches = round_line.globalMatch(output);
        while (matches.hasNext())
            completed = qMax(completed, matches.next().captured(1).toInt());
        const int rounds[] = {autoconfig_round(yaml_path), state_round(state_path, dir.path()),
                              history_round(history_path)};
        const std::string what = QStringLiteral("run %1: files hold rounds %2, %3, %4; last completed %5")
                                     .arg(run)
                                     .arg(rounds[0])
                                     .arg(rounds[1])
                                     .arg(rounds[2])
                                     .arg(completed)
                                     .toStdString();
        for (const int round : rounds) {
            ASSERT_NE(round, -1) << what;
            EXPECT_GE(round, completed) << what;
            EXPECT_LE(round, completed + 1) << what;
            highest = qMax(highest, round);
        }
    }
    EXPECT_EQ(killed_while_running, 100);
}

}  // namespace tarn::test_killedsaves
