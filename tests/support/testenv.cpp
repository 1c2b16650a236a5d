/*
 * Gives the test process a throwaway home for its XDG folders and finds the program and source
 * files relative to the test executable. prepare_environment() must run before anything reads
 * those variables, and program_path() and source_path() need an existing QCoreApplication.
 */
#include "support/testenv.h"

#include "testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace tarn::test {

namespace testenv_detail {
std::unique_ptr<QTemporaryDir> &root_dir()
{
    // Static, so the folder lasts until the process exits and is then removed by QTemporaryDir.
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
}  // namespace testenv_detail

void prepare_environment()
{
    auto &dir = testenv_detail::root_dir();
    if (dir)
        return;
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tarnwick-test-XXXXXX");
    const QString root = dir->path();
    for (const char *sub : {"runtime", "data", "cache", "config", "home"}) {
        QDir().mkpath(root + "/" + sub);
    }
    // The XDG specification wants the runtime folder open to its owner alone.
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
    // The final 1 replaces values inherited from the user's session.
    auto set = [](const char *name, const QString &value) {
        ::setenv(name, value.toLocal8Bit().constData(), 1);
    };
    set("XDG_RUNTIME_DIR", root + "/runtime");
    set("XDG_DATA_HOME", root + "/data");
    set("XDG_CACHE_HOME", root + "/cache");
    set("XDG_CONFIG_HOME", root + "/config");
    set("QTWEBENGINE_DISABLE_SANDBOX", "1");
    set("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
}

QString temp_root()
{
    auto &dir = testenv_detail::root_dir();
    return dir ? dir->path() : QString();
}

bool process_running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter follows the name in parentheses, as in "1234 (name) Z 1" for a zombie. A
    // process that is gone has no such file, so the open fails.
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

// Both are fixed relative to the test executables' folder.
QString program_path()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" TARNWICK_BINARY_RELATIVE));
}

QString source_path(const QString &relative)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/" TARNWICK_SOURCE_DIR_RELATIVE "/") + relative);
}

}  // namespace tarn::test
