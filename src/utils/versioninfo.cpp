#include "utils/versioninfo.h"

#include "app/application.h"
#include "config/config.h"
#include "config/configpy.h"
#include "misc/sql.h"
#include "utils/standarddir.h"
#include "utils/elf.h"
#include "utils/log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLibraryInfo>
#include <QMap>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QStyle>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>
#include <QSslSocket>
#include <QStringList>
#include <QSysInfo>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreversion.h>

#include <yaml.h>

#include <grantlee/grantlee_version.h>
#include <ksyntaxhighlighting_version.h>

#include <algorithm>

namespace tarn::versioninfo {

namespace versioninfo_detail {

// The Chromium of each QtWebEngine release.
const QVector<QPair<VersionNumber, QString>> &chromium_table()
{
    static const QVector<QPair<VersionNumber, QString>> table = {
        {VersionNumber{5, 12}, QStringLiteral("69.0.3497.128")},
        {VersionNumber{5, 13}, QStringLiteral("73.0.3683.105")},
        {VersionNumber{5, 14}, QStringLiteral("77.0.3865.129")},
        {VersionNumber{5, 15}, QStringLiteral("80.0.3987.163")},
        {VersionNumber{5, 15, 2}, QStringLiteral("83.0.4103.122")},
        {VersionNumber{5, 15, 3}, QStringLiteral("87.0.4280.144")},
    };
    return table;
}

std::optional<QString> lookup(const VersionNumber &version)
{
    for (const auto &row : chromium_table()) {
        if (row.first == version)
            return row.second;
    }
    return std::nullopt;
}

// The "ID=value" pairs of an os-release text.
QHash<QString, QString> os_release_values(const QString &text)
{
    QHash<QString, QString> values;
    for (const QString &raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#') || !line.contains('='))
            continue;
        const int eq = line.indexOf('=');
        QString value = line.mid(eq + 1);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(eq), value);
    }
    return values;
}

}  // namespace versioninfo_detail

std::optional<int> WebEngineVersions::chromium_major() const
{
    if (!chromium)
        return std::nullopt;
    bool ok = false;
    const int major = chromium->section('.', 0, 0).toInt(&ok);
    return ok ? std::optional<int>(major) : std::nullopt;
}

QString WebEngineVersions::to_string() const
{
    QString text = QStringLiteral("QtWebEngine %1").arg(webengine.to_string());
    if (chromium)
        text += QStringLiteral(", based on Chromium %1").arg(*chromium);
    if (source != QLatin1String("UA"))
        text += QStringLiteral(" (from %1)").arg(source);
    return text;
}

std::optional<QString> WebEngineVersions::chromium_for(const VersionNumber &webengine)
{
    if (const std::optional<QString> exact = versioninfo_detail::lookup(webengine))
        return exact;
    if (webengine >= VersionNumber{5, 15, 3} && webengine < VersionNumber{6})
        return versioninfo_detail::lookup(VersionNumber{5, 15, 3});
    return versioninfo_detail::lookup(webengine.strip_patch());
}

WebEngineVersions WebEngineVersions::from_webengine(const VersionNumber &webengine, const QString &source)
{
    return WebEngineVersions{webengine, chromium_for(webengine), source};
}

std::optional<WebEngineVersions> WebEngineVersions::from_user_agent(const QString &user_agent)
{
    static const QRegularExpression webengine_re(QStringLiteral("QtWebEngine/([\\d.]+)"));
    static const QRegularExpression chrome_re(QStringLiteral("Chrome/([\\d.]+)"));
    const QRegularExpressionMatch webengine = webengine_re.match(user_agent);
    if (!webengine.hasMatch())
        return std::nullopt;
    WebEngineVersions versions{VersionNumber::parse(webengine.captured(1)), std::nullopt, QStringLiteral("UA")};
    const QRegularExpressionMatch chrome = chrome_re.match(user_agent);
    if (chrome.hasMatch())
        versions.chromium = chrome.captured(1);
    return versions;
}

QString engine_user_agent()
{
    static const QString agent = [] {
        // The profiles the program uses carry the configured user agent; a
        // fresh one answers with the engine's own.
        QWebEngineProfile probe;
        return probe.httpUserAgent();
    }();
    return agent;
}

WebEngineVersions qtwebengine_versions(bool avoid_init)
{
    if (!avoid_init && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (const auto from_ua = WebEngineVersions::from_user_agent(engine_user_agent()))
            return *from_ua;
    }
    const QString override_version = qEnvironmentVariable("TARN_QTWEBENGINE_VERSION_OVERRIDE");
    if (!override_version.isEmpty())
        return WebEngineVersions::from_webengine(VersionNumber::parse(override_version), QStringLiteral("override"));
    if (const std::optional<elf::Versions> from_elf = elf::parse_webenginecore()) {
        try {
            return WebEngineVersions{VersionNumber::parse(from_elf->webengine), from_elf->chromium,
                                     QStringLiteral("ELF")};
        } catch (const Error &e) {
            TLOG_DEBUG(log::misc(), QStringLiteral("Failed to parse ELF versions: %1").arg(e.text()));
        }
    }
    try {
        return WebEngineVersions::from_webengine(VersionNumber::parse(QStringLiteral(QTWEBENGINECORE_VERSION_STR)),
                                                 QStringLiteral("built-against"));
    } catch (const Error &) {
    }
    return WebEngineVersions::from_webengine(VersionNumber::parse(QString::fromLatin1(qVersion())),
                                             QStringLiteral("Qt"));
}

QString DistributionInfo::name(Distribution distribution)
{
    static const char *const names[] = {"unknown", "ubuntu", "debian", "void", "arch", "gentoo", "fedora", "opensuse",
                                        "linuxmint", "manjaro", "kde_flatpak", "neon", "nixos", "alpine", "solus"};
    return QString::fromLatin1(names[int(distribution)]);
}

DistributionInfo parse_os_release(const QString &text)
{
    const QHash<QString, QString> values = versioninfo_detail::os_release_values(text);
    DistributionInfo info;
    if (values.contains(QStringLiteral("ID")))
        info.id = values.value(QStringLiteral("ID"));
    const QString pretty = values.value(QStringLiteral("PRETTY_NAME"));
    info.pretty = !pretty.isEmpty() && pretty != QLatin1String("Linux")
                      ? pretty
                      : values.value(QStringLiteral("NAME"), QStringLiteral("Unknown"));
    static const QHash<QString, QString> aliases = {{QStringLiteral("funtoo"), QStringLiteral("gentoo")},
                                                    {QStringLiteral("artix"), QStringLiteral("arch")},
                                                    {QStringLiteral("org.kde.Platform"), QStringLiteral("kde_flatpak")}};
    QStringList candidates;
    if (info.id)
        candidates << aliases.value(*info.id, *info.id);
    candidates += values.value(QStringLiteral("ID_LIKE")).split(' ', Qt::SkipEmptyParts);
    for (const QString &candidate : candidates) {
        for (int i = 1; i <= int(DistributionInfo::Distribution::solus); ++i) {
            const auto distribution = DistributionInfo::Distribution(i);
            if (DistributionInfo::name(distribution) == candidate) {
                info.parsed = distribution;
                return info;
            }
        }
    }
    return info;
}

std::optional<DistributionInfo> distribution()
{
    QString path = qEnvironmentVariable("TARN_FAKE_OS_RELEASE");
    if (path.isEmpty())
        path = QStringLiteral("/etc/os-release");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse_os_release(QString::fromUtf8(file.readAll()));
}

std::optional<QString> flatpak_id()
{
    const QString id = qEnvironmentVariable("FLATPAK_ID");
    if (!id.isEmpty())
        return id;
    QFile file(QStringLiteral("/.flatpak-info"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool in_application = false;
    for (const QString &raw : QString::fromUtf8(file.readAll()).split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('['))
            in_application = line == QLatin1String("[Application]");
        else if (in_application && line.startsWith(QLatin1String("name=")))
            return line.mid(5).trimmed();
    }
    return std::nullopt;
}

bool is_flatpak()
{
    return flatpak_id().has_value();
}

QString OpenGLInfo::to_string() const
{
    if (gles)
        return QStringLiteral("OpenGL ES");
    return QStringLiteral("%1, %2").arg(vendor.value_or(QString()), version_str.value_or(QString()));
}

OpenGLInfo OpenGLInfo::parse(const QString &vendor, const QString &version)
{
    OpenGLInfo info;
    info.vendor = vendor;
    info.version_str = version;
    const int blank = version.indexOf(' ');
    if (blank < 0) {
        TLOG_DEBUG(log::misc(), QStringLiteral("Failed to parse OpenGL version (missing space): %1").arg(version));
        return info;
    }
    QVector<int> numbers;
    for (const QString &part : version.left(blank).split('.')) {
        bool ok = false;
        numbers << part.toInt(&ok);
        if (!ok) {
            TLOG_DEBUG(log::misc(), QStringLiteral("Failed to parse OpenGL version (parsing int): %1").arg(version));
            return info;
        }
    }
    info.version = numbers;
    info.vendor_specific = version.mid(blank + 1);
    return info;
}

QString program_version()
{
    return QStringLiteral(TARNWICK_VERSION);
}

QString chromium_version(bool avoid_chromium_init)
{
    if (avoid_chromium_init)
        return QStringLiteral("unknown (avoiding init)");
    static const QRegularExpression re(QStringLiteral("Chrome/([\\d.]+)"));
    const QRegularExpressionMatch match = re.match(engine_user_agent());
    return match.hasMatch() ? match.captured(1) : QStringLiteral("unknown");
}

std::optional<OpenGLInfo> opengl_info()
{
    static const std::optional<OpenGLInfo> info = []() -> std::optional<OpenGLInfo> {
        const QString fake = qEnvironmentVariable("TARN_FAKE_OPENGL");
        if (!fake.isEmpty()) {
            const int comma = fake.indexOf(QStringLiteral(", "));
            return OpenGLInfo::parse(fake.left(comma), comma < 0 ? QString() : fake.mid(comma + 2));
        }
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return std::nullopt;
        QOpenGLContext *previous = QOpenGLContext::currentContext();
        QSurface *previous_surface = previous ? previous->surface() : nullptr;
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) {
            TLOG_DEBUG(log::misc(), QStringLiteral("Getting OpenGL info failed"));
            return std::nullopt;
        }
        std::optional<OpenGLInfo> result;
        if (context.isOpenGLES()) {
            result = OpenGLInfo{};
            result->gles = true;
        } else {
            QOpenGLFunctions *functions = context.functions();
            const auto text = [functions](GLenum name) {
                const auto *value = reinterpret_cast<const char *>(functions->glGetString(name));
                return value ? QString::fromUtf8(value) : QString();
            };
            result = OpenGLInfo::parse(text(GL_VENDOR), text(GL_VERSION));
        }
        context.doneCurrent();
        if (previous && previous_surface)
            previous->makeCurrent(previous_surface);
        return result;
    }();
    return info;
}

namespace versioninfo_detail {

const char *const logo = R"(
  _                        _      _
 | |_ __ _ _ ____      __ (_) ___| | __
 | __/ _` | '__\ \ /\ / / | |/ __| |/ /
 | || (_| | |   \ V  V /  | | (__|   <
  \__\__,_|_|    \_/\_/   |_|\___|_|\_\
)";

// "1:02:03" for 3723 seconds.
QString uptime_text(qint64 seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The /etc/*-release files, for systems whose os-release says too little.
QStringList release_files()
{
    static const QStringList left_out = {QStringLiteral("ANSI_COLOR="), QStringLiteral("HOME_URL="),
                                         QStringLiteral("SUPPORT_URL="),
                                         QStringLiteral("BUG_REPORT_URL=")};
    QStringList lines;
    const QDir etc(QStringLiteral("/etc"));
    for (const QString &name : etc.entryList({QStringLiteral("*-release")}, QDir::Files, QDir::Name)) {
        QFile file(etc.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        lines << QString() << QStringLiteral("--- %1 ---").arg(file.fileName());
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const bool hidden = std::any_of(left_out.cbegin(), left_out.cend(), [&line](const QString &prefix) {
                return line.startsWith(prefix);
            });
            if (!hidden && !line.isEmpty())
                lines << line;
        }
    }
    return lines;
}

}  // namespace versioninfo_detail

QString version_report(bool avoid_chromium_init)
{
    using namespace versioninfo_detail;
    const QString runtime_qt = QString::fromLatin1(qVersion());
    const QString compiled_qt = QStringLiteral(QT_VERSION_STR);
    QStringList lines;
    lines << QString::fromLatin1(logo).mid(1).split(QLatin1Char('\n'));
    lines << QStringLiteral("tarnwick v%1").arg(program_version());
    lines << QStringLiteral("Backend: %1").arg(qtwebengine_versions(avoid_chromium_init).to_string());
    lines << QStringLiteral("Qt: %1").arg(runtime_qt == compiled_qt
                                              ? runtime_qt
                                              : QStringLiteral("%1 (compiled %2)").arg(runtime_qt, compiled_qt));
    lines << QString();
    lines << QStringLiteral("C++: %1, %2").arg(QStringLiteral(__VERSION__), QStringLiteral("C++17"));
    lines << QStringLiteral("Python (config.py): %1").arg(configpy::python_version());
    lines << QString();
    lines << QStringLiteral("Grantlee: %1").arg(QStringLiteral(GRANTLEE_VERSION_STRING));
    lines << QStringLiteral("KSyntaxHighlighting: %1").arg(QStringLiteral(SyntaxHighlighting_VERSION_STRING));
    lines << QStringLiteral("libyaml: %1").arg(QString::fromLatin1(yaml_get_version_string()));
    lines << QStringLiteral("adblock: no");
    lines << QStringLiteral("QtWebEngine: %1").arg(QStringLiteral(QTWEBENGINECORE_VERSION_STR));
    lines << QStringLiteral("QtWebKit: no");
    lines << QStringLiteral("pdf.js: no");
    lines << QStringLiteral("SQLite: %1").arg(sql::version());
    lines << QStringLiteral("QtNetwork SSL: %1")
                 .arg(QSslSocket::supportsSsl() ? QSslSocket::sslLibraryVersionString() : QStringLiteral("no"));
    if (auto *gui = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        lines << QString();
        lines << QStringLiteral("Style: %1").arg(QString::fromLatin1(gui->style()->metaObject()->className()));
        lines << QStringLiteral("Platform plugin: %1").arg(QGuiApplication::platformName());
        const std::optional<OpenGLInfo> opengl = opengl_info();
        lines << QStringLiteral("OpenGL: %1").arg(opengl ? opengl->to_string() : QStringLiteral("unknown"));
    }
    lines << QString();
    lines << QStringLiteral("Platform: %1, %2bit")
                 .arg(QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() +
                          QLatin1Char(' ') + QSysInfo::kernelVersion() + QLatin1Char(')'))
                 .arg(QSysInfo::WordSize);
    const std::optional<DistributionInfo> distro = distribution();
    if (distro) {
        lines << QStringLiteral("Linux distribution: %1 (%2)")
                     .arg(distro->pretty, DistributionInfo::name(distro->parsed));
    }
    lines << QStringLiteral("Self-contained bundle: %1").arg(is_flatpak() ? QStringLiteral("Flatpak") : QStringLiteral("no"));
    lines << QStringLiteral("Loaded from: %1").arg(QCoreApplication::applicationFilePath());
    lines << QStringLiteral("Qt library executable path: %1, data path: %2")
                 .arg(QLibraryInfo::location(QLibraryInfo::LibraryExecutablesPath),
                      QLibraryInfo::location(QLibraryInfo::DataPath));
    if (!distro || distro->parsed == DistributionInfo::Distribution::unknown) {
        lines << QStringLiteral("OS Version: %1").arg(QSysInfo::productVersion());
        lines << release_files();
    }

    lines << QString() << QStringLiteral("Paths:");
    if (config::is_initialized()) {
        QMap<QString, QString> paths = {{QStringLiteral("cache"), standarddir::cache()},
                                        {QStringLiteral("config"), standarddir::config()},
                                        {QStringLiteral("data"), standarddir::data()},
                                        {QStringLiteral("runtime"), standarddir::runtime()}};
        if (standarddir::config(true) != standarddir::config())
            paths.insert(QStringLiteral("auto config"), standarddir::config(true));
        if (standarddir::data(true) != standarddir::data())
            paths.insert(QStringLiteral("system data"), standarddir::data(true));
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            lines << QStringLiteral("%1: %2").arg(it.key(), it.value());
    }

    lines << QString();
    const bool configured = config::is_initialized();
    // (The paths above are known once the configuration is.)
    lines << QStringLiteral("Autoconfig loaded: %1")
                 .arg(configured && config::instance().yaml_loaded ? QStringLiteral("yes") : QStringLiteral("no"));
    lines << QStringLiteral("Config.py: %1")
                 .arg(configured && config::instance().config_py_loaded
                          ? QStringLiteral("%1 has been loaded").arg(standarddir::config_py())
                          : QStringLiteral("no config.py was loaded"));
    if (auto *application = qobject_cast<app::Application *>(QCoreApplication::instance())) {
        lines << QStringLiteral("Uptime: %1")
                     .arg(uptime_text(application->launch_time().secsTo(QDateTime::currentDateTime())));
    }
    return lines.join('\n') + '\n';
}

}  // namespace tarn::versioninfo
