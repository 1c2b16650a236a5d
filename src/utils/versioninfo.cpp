#include "utils/versioninfo.h"

#include "misc/sql.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QStringList>
#include <QSysInfo>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreversion.h>

#include <yaml.h>

namespace tarn::versioninfo {

QString program_version()
{
    return QStringLiteral(TARNWICK_VERSION);
}

QString chromium_version(bool avoid_chromium_init)
{
    if (avoid_chromium_init)
        return QStringLiteral("unknown (avoiding init)");
    static const QRegularExpression re(QStringLiteral("Chrome/([\\d.]+)"));
    const QRegularExpressionMatch match =
        re.match(QWebEngineProfile::defaultProfile()->httpUserAgent());
    return match.hasMatch() ? match.captured(1) : QStringLiteral("unknown");
}

QString version_report(bool avoid_chromium_init)
{
    const QString runtime_qt = QString::fromLatin1(qVersion());
    const QString compiled_qt = QStringLiteral(QT_VERSION_STR);
    QStringList lines;
    lines << QStringLiteral("tarnwick v%1").arg(program_version());
    lines << QStringLiteral("Backend: QtWebEngine %1, based on Chromium %2")
                 .arg(QStringLiteral(QTWEBENGINECORE_VERSION_STR),
                      chromium_version(avoid_chromium_init));
    lines << QStringLiteral("Qt: %1").arg(runtime_qt == compiled_qt
                                              ? runtime_qt
                                              : QStringLiteral("%1, compiled %2")
                                                    .arg(runtime_qt, compiled_qt));
    lines << QString();
    lines << QStringLiteral("libyaml: %1").arg(QString::fromLatin1(yaml_get_version_string()));
    lines << QStringLiteral("SQLite: %1").arg(sql::version());
    lines << QStringLiteral("SSL: %1").arg(QSslSocket::sslLibraryVersionString());
    lines << QString();
    lines << QStringLiteral("Platform: %1, %2").arg(QSysInfo::prettyProductName(),
                                                    QSysInfo::currentCpuArchitecture());
    lines << QStringLiteral("Kernel: %1 %2").arg(QSysInfo::kernelType(),
                                                 QSysInfo::kernelVersion());
    return lines.join('\n') + '\n';
}

}  // namespace tarn::versioninfo
