/*
 * Works out where the program keeps its files, creates the directories it needs and remembers the
 * paths for the whole process. init() hands the compiled-in platform to init_for_platform(), which
 * lets compute() derive the paths, creates the directories, settles the runtime directory and only
 * then replaces the shared Locations. The accessors just read that record, so they return empty
 * strings until initialisation has succeeded. cleanup() uses the same record to decide whether
 * there is a runtime directory to remove.
 */
#include "utils/standarddir.h"

#include "utils/error.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::standarddir {

namespace standarddir_detail {

// auto_config differs from config only on macOS without a base directory. system_data stays empty
// unless the platform is Linux and the system-wide folder exists.
struct Locations
{
    QString config;
    QString auto_config;
    QString config_py;
    QString data;
    QString system_data;
    QString cache;
    QString download;
    QString runtime;
    // The runtime directory was made for this process only (the wanted one
    // was not private) and goes away with it.
    bool runtime_is_temporary = false;
};

Locations &locations()
{
    static Locations locations;
    return locations;
}

Platform current_platform()
{
#if defined(Q_OS_WIN)
    return Platform::Windows;
#elif defined(Q_OS_MACOS)
    return Platform::MacOS;
#elif defined(Q_OS_HAIKU)
    return Platform::Haiku;
#else
    return Platform::Linux;
#endif
}

QString join(const QString &dir, const QString &name)
{
    return QDir::cleanPath(dir + '/' + name);
}

// Asks QStandardPaths without an organisation folder and with our own
// application name, whatever the running QCoreApplication is called.
QString writable_location(QStandardPaths::StandardLocation kind)
{
    const QString old_org = QCoreApplication::organizationName();
    const QString old_app = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QString::fromLatin1(app_name));
    QString path = QStandardPaths::writableLocation(kind);
    // The names are restored before the check below can throw, so a failed lookup does not leave
    // the application renamed.
    QCoreApplication::setOrganizationName(old_org);
    QCoreApplication::setApplicationName(old_app);

    TLOG_DEBUG(log::init(), QStringLiteral("writable location for %1: %2").arg(kind).arg(path));
    if (path.isEmpty())
        throw Error(QStringLiteral("QStandardPaths returned an empty value!"));
    path = QDir::toNativeSeparators(path);
    // Not every location Qt returns ends in the application name. A runtime location of
    // "/run/user/1000" becomes "/run/user/1000/tarnwick", while a data path that already ends in
    // "tarnwick" is kept. The download folder belongs to the user, not to the program, so it gets
    // no subfolder.
    if (kind != QStandardPaths::DownloadLocation &&
        QFileInfo(path).fileName() != QLatin1String(app_name)) {
        path = join(path, QString::fromLatin1(app_name));
    }
    return path;
}

bool in_flatpak()
{
    return QFile::exists(QStringLiteral("/.flatpak-info"));
}

QString runtime_location(Platform platform)
{
    if (platform == Platform::MacOS || platform == Platform::Windows)
        return writable_location(QStandardPaths::TempLocation);
    QString path;
    // writable_location() throws when Qt knows no runtime directory; the temporary location then
    // takes its place.
    try {
        path = writable_location(QStandardPaths::RuntimeLocation);
    } catch (const Error &) {
        path = writable_location(QStandardPaths::TempLocation);
    }
    // Inside Flatpak the last component is swapped for the application's own folder: with the ID
    // "org.example.App", "/run/user/1000/tarnwick" becomes "/run/user/1000/app/org.example.App".
    if (in_flatpak()) {
        const QString app_id = qEnvironmentVariable("FLATPAK_ID");
        path = join(QFileInfo(path).path(), QStringLiteral("app/") + app_id);
    }
    return path;
}

// Creates `path` (mode 0700) and its missing parents (default mode). What
// is there must be a directory this process can read and write.
void create(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir()) {
        // Only the parents are left to mkpath(). The last component goes through mkdir() below, so
        // it has its restrictive mode from the moment it exists.
        if (!QDir().mkpath(info.absolutePath())) {
            throw FileError(QStringLiteral("Failed to create directory '%1': %2")
                                .arg(info.absolutePath(),
                                     QString::fromLocal8Bit(std::strerror(errno))));
        }
        // Another process may create the directory after the check above, so EEXIST is no error
        // here. If the existing entry is something other than a directory, the next check catches
        // it.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            throw FileError(QStringLiteral("Failed to create directory '%1': %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    if (!QFileInfo(path).isDir())
        throw FileError(QStringLiteral("Failed to create directory '%1': %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(ENOTDIR))));
    // This also tests directories that were there before, so one without sufficient permissions
    // fails at startup and not at the first save.
    if (::access(QFile::encodeName(path).constData(), R_OK | W_OK | X_OK) != 0)
        throw FileError(QStringLiteral("Directory '%1' is not usable: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// The runtime directory will hold the single-instance socket and userscript
// FIFOs, so it must be ours alone: owned by us, no symlink, no access for
// others. Anything else is replaced by a fresh private directory.
bool is_private_dir(const QString &path)
{
    struct stat st {};
    // lstat() does not follow a symlink, so a link to a private directory is seen as a link and
    // fails the S_ISDIR test.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // The mask 077 covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050
    // and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString private_runtime_dir(const QString &wanted)
{
    // Creation comes first, so a missing directory is made with mode 0700 and can pass the check.
    // If the wanted path cannot be created or used at all, create() throws and the fallback is not
    // tried.
    create(wanted);
    if (is_private_dir(wanted))
        return wanted;
    QByteArray templ =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/tarnwick-runtime-XXXXXX"));
    // mkdtemp() replaces the X characters inside the buffer and creates the directory with mode
    // 0700, so templ holds the real name afterwards.
    if (!::mkdtemp(templ.data())) {
        throw FileError(QStringLiteral("Failed to create a private runtime directory: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    const QString fallback = QFile::decodeName(templ);
    TLOG_WARNING(log::init(),
                 QStringLiteral("Runtime directory %1 is not private, using %2 instead")
                     .arg(wanted, fallback));
    return fallback;
}

void write_cachedir_tag(const QString &cache_dir)
{
    const QString path = join(cache_dir, QStringLiteral("CACHEDIR.TAG"));
    if (QFile::exists(path))
        return;
    QFile file(path);
    const QByteArray content =
        "Signature: 8a477f597d28d172789f06886806bc55\n"
        "# This file is a cache directory tag created by tarnwick.\n"
        "# For information about cache directory tags, see:\n"
        "#  https://bford.info/cachedir/\n";
    // A failure is only logged, because the cache works without its tag.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        TLOG_ERROR(log::init(), QStringLiteral("Failed to create CACHEDIR.TAG"));
}

// Derives the paths without creating anything. A base directory overrides the platform's rules:
// "/tmp/t" gives "/tmp/t/config", "/tmp/t/data" and so on, with "/tmp/t/config/config.py" as the
// default configuration file.
Locations compute(const std::optional<Options> &options, Platform platform)
{
    Locations loc;
    // A relative base directory is resolved against the current directory once, so a later change
    // of directory does not move the locations. Missing options and an empty basedir both select
    // the standard locations.
    const QString basedir =
        options && !options->basedir.isEmpty() ? QDir(options->basedir).absolutePath() : QString();
    if (!basedir.isEmpty()) {
        loc.config = join(basedir, QStringLiteral("config"));
        loc.auto_config = loc.config;
        loc.data = join(basedir, QStringLiteral("data"));
        loc.cache = join(basedir, QStringLiteral("cache"));
        loc.download = join(basedir, QStringLiteral("download"));
        loc.runtime = join(basedir, QStringLiteral("runtime"));
    } else {
        switch (platform) {
        case Platform::Windows:
            // Configuration and data start from the same Qt location, so the subfolders keep them
            // apart. The cache uses the local, non-roaming counterpart.
            loc.config = join(writable_location(QStandardPaths::AppDataLocation),
                              QStringLiteral("config"));
            loc.auto_config = loc.config;
            loc.data = join(writable_location(QStandardPaths::AppDataLocation),
                            QStringLiteral("data"));
            loc.cache = join(writable_location(QStandardPaths::AppLocalDataLocation),
                             QStringLiteral("cache"));
            break;
        case Platform::MacOS:
            loc.config = join(QDir::homePath(), QStringLiteral(".tarnwick"));
            loc.auto_config = writable_location(QStandardPaths::AppConfigLocation);
            loc.data = writable_location(QStandardPaths::AppDataLocation);
            loc.cache = writable_location(QStandardPaths::CacheLocation);
            break;
        case Platform::Haiku:
        case Platform::Linux:
            loc.config = writable_location(QStandardPaths::AppConfigLocation);
            loc.auto_config = loc.config;
            loc.data = platform == Platform::Haiku
                           ? join(loc.config, QStringLiteral("data"))
                           : writable_location(QStandardPaths::AppDataLocation);
            loc.cache = writable_location(QStandardPaths::CacheLocation);
            break;
        }
        loc.download = writable_location(QStandardPaths::DownloadLocation);
        loc.runtime = runtime_location(platform);
    }
    // This stands outside the branches above, so a base directory does not hide the system-wide
    // data.
    if (platform == Platform::Linux &&
        QFileInfo(QStringLiteral("/usr/share/tarnwick")).isDir())
        loc.system_data = QStringLiteral("/usr/share/tarnwick");
    // An explicit config_py wins even over a base directory, and the file may lie outside the
    // configuration directory.
    loc.config_py = options && !options->config_py.isEmpty()
                        ? QFileInfo(options->config_py).absoluteFilePath()
                        : join(loc.config, QStringLiteral("config.py"));
    return loc;
}

}  // namespace standarddir_detail

void init_for_platform(const std::optional<Options> &options, Platform platform)
{
    namespace d = standarddir_detail;
    if (options) {
        TLOG_DEBUG(log::init(), QStringLiteral("Base directory: %1").arg(options->basedir));
    }
    // The result stays local until every directory is ready. If a step throws, locations() keeps
    // its previous values.
    d::Locations loc = d::compute(options, platform);
    d::create(loc.config);
    if (loc.auto_config != loc.config)
        d::create(loc.auto_config);
    d::create(loc.data);
    d::create(loc.cache);
    const QString wanted_runtime = loc.runtime;
    loc.runtime = d::private_runtime_dir(loc.runtime);
    // private_runtime_dir() returns the wanted path unchanged unless it had to make a replacement,
    // so a different path means that cleanup() must remove it.
    loc.runtime_is_temporary = loc.runtime != wanted_runtime;
    d::locations() = loc;
    d::write_cachedir_tag(loc.cache);
}

void init(const std::optional<Options> &options)
{
    init_for_platform(options, standarddir_detail::current_platform());
}

QString config(bool auto_config)
{
    const auto &loc = standarddir_detail::locations();
    return auto_config ? loc.auto_config : loc.config;
}

QString config_py()
{
    return standarddir_detail::locations().config_py;
}

QString data(bool system)
{
    const auto &loc = standarddir_detail::locations();
    // Without a system-wide folder, a request for system data gets the user's data directory, not
    // an empty path.
    return system && !loc.system_data.isEmpty() ? loc.system_data : loc.data;
}

QString cache()
{
    return standarddir_detail::locations().cache;
}

QString download()
{
    return standarddir_detail::locations().download;
}

void cleanup()
{
    auto &loc = standarddir_detail::locations();
    // A runtime directory at the wanted path is kept, since it was not made for this process
    // alone.
    if (!loc.runtime_is_temporary)
        return;
    if (!QDir(loc.runtime).removeRecursively())
        TLOG_WARNING(log::destroy(),
                     QStringLiteral("Failed to remove the runtime directory %1").arg(loc.runtime));
    // Cleared even when the removal failed, so a second call does nothing. The path itself stays
    // in the record, and runtime() still returns it.
    loc.runtime_is_temporary = false;
}

QString runtime()
{
    return standarddir_detail::locations().runtime;
}

}  // namespace tarn::standarddir
