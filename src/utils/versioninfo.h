#pragma once

#include "utils/version.h"

#include <QString>
#include <QVector>

#include <optional>

namespace tarn::versioninfo {

// The versions of QtWebEngine and of the Chromium inside it, and where
// they were learnt.
struct WebEngineVersions
{
    VersionNumber webengine;
    std::optional<QString> chromium;
    // "UA", "override", "ELF", "built-against" or "Qt".
    QString source;

    std::optional<int> chromium_major() const;
    // "QtWebEngine {}[, based on Chromium {}][ (from {})]" (no source for "UA").
    QString to_string() const;

    // The Chromium a QtWebEngine version ships, when known.
    static std::optional<QString> chromium_for(const VersionNumber &webengine);
    // Versions from a QtWebEngine version alone (Chromium by the table).
    static WebEngineVersions from_webengine(const VersionNumber &webengine, const QString &source);
    // Versions from a user agent ("QtWebEngine/x Chrome/y"); nothing when
    // it names no QtWebEngine.
    static std::optional<WebEngineVersions> from_user_agent(const QString &user_agent);
};

// The engine's own default user agent, whatever the program set on its
// profiles (asks a fresh profile the first time; needs the application).
QString engine_user_agent();

// The versions, most reliable source first: the engine's user agent (when
// `avoid_init` is false the default profile is made for it),
// TARN_QTWEBENGINE_VERSION_OVERRIDE, the QtWebEngine core library, the
// version built against, the running Qt.
WebEngineVersions qtwebengine_versions(bool avoid_init);

// The Linux distribution from os-release.
struct DistributionInfo
{
    enum class Distribution {
        unknown, ubuntu, debian, void_, arch, gentoo, fedora, opensuse, linuxmint, manjaro, kde_flatpak,
        neon, nixos, alpine, solus
    };
    std::optional<QString> id;
    Distribution parsed = Distribution::unknown;
    QString pretty;

    static QString name(Distribution distribution);
};

// The distribution described by an os-release text.
DistributionInfo parse_os_release(const QString &text);
// The running one (TARN_FAKE_OS_RELEASE, else /etc/os-release); nothing
// when the file cannot be read.
std::optional<DistributionInfo> distribution();

// The Flatpak application id (FLATPAK_ID, else /.flatpak-info), or nothing
// outside a Flatpak sandbox.
std::optional<QString> flatpak_id();
bool is_flatpak();

// The OpenGL driver.
struct OpenGLInfo
{
    bool gles = false;
    std::optional<QString> vendor;
    std::optional<QString> version_str;
    std::optional<QVector<int>> version;
    std::optional<QString> vendor_specific;

    // "OpenGL ES", else "{vendor}, {version_str}".
    QString to_string() const;
    // From the vendor and version strings of the driver; a version text
    // that does not parse leaves only those two (logged).
    static OpenGLInfo parse(const QString &vendor, const QString &version);
};

// The OpenGL driver of this process (TARN_FAKE_OPENGL, "vendor, version",
// overrides it), found out once; nothing without a GUI application or when
// no context can be made.
std::optional<OpenGLInfo> opengl_info();

// The program's version, e.g. "0.1.0".
QString program_version();

// The version of the web engine's Chromium as its user agent reports it,
// or "unknown". Starts the engine's default profile unless
// `avoid_chromium_init` is set.
QString chromium_version(bool avoid_chromium_init);

// The version report printed by --version: program, engine versions, Qt,
// the libraries in use, the platform, paths and configuration files, one
// item per line.
QString version_report(bool avoid_chromium_init);

}  // namespace tarn::versioninfo
