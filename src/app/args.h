#pragma once

#include "utils/argparse.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

namespace tarn::app {

// The parsed process command line. Field names follow the option keys,
// which are also the keys of the restart record.
struct Args
{
    QString basedir;
    QString config_py;
    bool version = false;
    QVector<QPair<QString, QString>> temp_settings;
    QString session;
    bool override_restore = false;
    QString target;
    QString backend;
    QString desktop_file_name = QStringLiteral("org.tarnwick.tarnwick");
    QString json_args;
    // A private file holding the restart record (written by a restarting
    // process instead of passing the record on the command line).
    QString json_args_file;
    bool temp_basedir_restarted = false;
    bool enable_webengine_inspector = false;
    QString loglevel;
    QString logfilter;
    int loglines = 2000;
    bool debug = false;
    bool json_logging = false;
    bool color = true;
    bool force_color = false;
    bool nowindow = false;
    bool temp_basedir = false;
    bool no_err_windows = false;
    QVector<QPair<QString, QString>> qt_arg;
    QStringList qt_flag;
    QStringList debug_flags;
    QStringList command;
    // Set by --untrusted-args: `command` then holds exactly one entry, which
    // is only ever opened as a URL.
    bool untrusted_args = false;
    // -h/--help: print the help text and exit.
    bool help = false;

    // The values keyed by option key, as the restart record stores them.
    QVariantMap to_map() const;
    // Takes every key `map` holds; other fields keep their values.
    void update_from(const QVariantMap &map);
};

// The debug flags accepted by --debug-flag, in the order they are listed.
const QStringList &valid_debug_flags();

// The parser for the process command line.
ArgumentParser make_argument_parser();

// Parses and validates the command line (without the program name):
// --debug-flag and --logfilter values, --untrusted-args, and with
// --json-args the restart record's values. Throws ArgumentError.
Args parse_args(const QStringList &arguments);

// The process arguments after the program name, decoded from the locale's
// encoding. An argument that does not decode exactly (a path holding bytes
// that are no text in that encoding) is refused with ArgumentError rather
// than turned into another name.
QStringList decode_arguments(int argc, const char *const *argv);

}  // namespace tarn::app
