#pragma once

// What Qt and the web engine get before they start: the argument list of
// the QApplication (user arguments, switches derived from options, feature
// flags, the locale workaround and dark mode) and the environment variables
// derived from options. Changes to these options take effect at the next
// start.
//
// Every decision that depends on versions takes them as parameters, so
// that each condition can be checked with any version.

#include "app/args.h"
#include "utils/usertypes.h"
#include "utils/version.h"
#include "utils/versioninfo.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace tarn::config {
class Config;
}

namespace tarn::qtargs {

// What the arguments depend on besides the options and the command line.
struct Inputs
{
    usertypes::Backend backend = usertypes::Backend::QtWebEngine;
    // Absent when QtWebEngine is not available.
    std::optional<versioninfo::WebEngineVersions> versions;
    bool is_linux = true;
    bool is_macos = false;
    // Qt's translations directory, and whether we run in a Flatpak sandbox
    // (whose translations are in /app/translations).
    QString translations_dir;
    bool is_flatpak = false;
    // The BCP 47 name of the current locale, such as "de-CH".
    QString locale_name;
    // TARN_DARKMODE_VARIANT, empty when not set.
    QString darkmode_variant;

    // The running system's values; versions are detected without starting
    // the engine.
    static Inputs current(usertypes::Backend backend);
};

// The argument list for QApplication: `argv0`, the user's arguments
// (--qt-flag, --qt-arg, qt.args) and, for QtWebEngine, the engine's
// switches.
QStringList qt_args(const app::Args &args, const QString &argv0, const config::Config &config,
                    const Inputs &inputs);

// ---------------------------------------------------------------- locale workaround

// The locale file name the engine looks for when `locale_name` has no file
// of its own ("de-CH" -> "de", "es-MX" -> "es-419", ...).
QString pak_locale_name(const QString &locale_name);

// The directory of the engine's locale files.
QString webengine_locales_dir(const QString &translations_dir, bool is_flatpak);

// The locale to pass with --lang=, when the workaround applies: only on
// Linux with QtWebEngine 5.15.3 when `enabled`, and only when the locale's
// own .pak file is missing from `locales_dir`.
std::optional<QString> lang_override(bool enabled, const VersionNumber &webengine,
                                     bool is_linux, const QString &locales_dir,
                                     const QString &locale_name);

// ---------------------------------------------------------------- environment

// One change of the environment: a value to set, or none to remove it.
struct EnvChange
{
    QByteArray name;
    std::optional<QByteArray> value;
    bool operator==(const EnvChange &other) const
    {
        return name == other.name && value == other.value;
    }
};

// The changes the options ask for, in order (later ones win).
QVector<EnvChange> envvar_changes(const config::Config &config, usertypes::Backend backend,
                                  const VersionNumber &running_qt);

// Applies envvar_changes() for the running Qt, warning about a
// QTWEBENGINE_CHROMIUM_FLAGS set in the environment. Called before the
// QApplication exists.
void init_envvars(const config::Config &config, usertypes::Backend backend);

// ---------------------------------------------------------------- dark mode

namespace darkmode {

enum class Variant { qt_515_3, qt_515_2, qt_515_1, qt_515_0, qt_514, qt_511_to_513 };

QString variant_name(Variant variant);
std::optional<Variant> variant_from_name(const QString &name);

// The variant for the engine's versions, or for `override_name` when that
// names one (an unknown name is warned about and ignored). Nothing for
// versions before 5.11.
std::optional<Variant> variant(const versioninfo::WebEngineVersions &versions,
                               const QString &override_name = QString());

using Pairs = QVector<QPair<QString, QString>>;
// Switch name ("blink-settings", "dark-mode-settings") with its pairs, in
// the order the switches are first used.
using Switches = QVector<QPair<QString, Pairs>>;

// The switches for the variant: the user's --blink-settings pairs first,
// then the preferred colour scheme, then the dark-mode settings.
Switches settings(const versioninfo::WebEngineVersions &versions, const QStringList &special_flags,
                  const config::Config &config, const QString &override_name = QString());

}  // namespace darkmode

}  // namespace tarn::qtargs
