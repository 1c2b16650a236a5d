#pragma once

// The user's configuration script, config.py, run by an embedded CPython
// interpreter, and the writer that turns settings into such a script.
//
// The script sees two objects: `config` (load_autoconfig, get, set, bind,
// unbind, source, pattern, configdir, datadir) and `c`, attribute access to
// every option (`c.tabs.position = 'left'`). Errors inside these operations
// are collected, not raised into the script; an exception escaping the
// script ends it. Everything the script set before stays set; nothing of it
// is saved to autoconfig.yml.
//
// The interpreter starts the first time a script runs or a script is
// written, never earlier, and the Python library is loaded only then (it
// lives in the module tarnwick_configpy.so beside the program, see
// configpy_backend.h): a start without config.py pays for neither. The
// interpreter is never shut down (a script's atexit handlers do not run;
// its output is flushed after every run).
//
// This header includes nothing of Python; only configpy_python.cpp does.

#include "config/config.h"
#include "utils/error.h"
#include "utils/orderedmap.h"

#include <QString>
#include <QVariant>
#include <QVector>

#include <optional>

namespace tarn::configdata {
struct Option;
}

namespace tarn::configpy {

// An exception of the script itself, let through with `raising`: the
// exception's class name, its text and the formatted traceback.
class ScriptError : public Error
{
public:
    ScriptError(QString exception_type, const QString &text, QString traceback)
        : Error(text), m_exception_type(std::move(exception_type)), m_traceback(std::move(traceback))
    {
    }

    QString type_name() const override { return QStringLiteral("ScriptError"); }
    const QString &exception_type() const { return m_exception_type; }
    const QString &traceback() const { return m_traceback; }

private:
    QString m_exception_type;
    QString m_traceback;
};

// Runs the script `filename` on the process-wide store (config::instance())
// and key configuration (config::key_instance()).
//
// - The file's directory is first on the module search path while the
//   script runs; afterwards the path is restored and every module first
//   loaded during the run is unloaded, so the next run imports fresh
//   copies of helper modules.
// - `warn_autoconfig`: record "autoconfig loading not specified" unless the
//   script calls config.load_autoconfig() (only for the default config.py).
// - `raising`: an exception escaping the script is thrown as ScriptError
//   instead of being recorded (for tests).
// - Lists and maps the script read and changed in place are stored when
//   it ends.
//
// Throws configexc::ConfigFileErrors for the file's base name when anything
// was recorded: a file that cannot be read ("Error while reading {}"), the
// Python support that cannot be loaded ("Error while starting Python"),
// source the compiler refuses ("Error while compiling"), a syntax error or
// an exception of the script ("Unhandled exception", with traceback), and
// the errors of the `config` operations. A file that does not compile
// changes nothing. The store's config_py_loaded is set once the script ran.
void read_config_py(const QString &filename, bool raising = false, bool warn_autoconfig = false);

// Whether the interpreter has been started in this process.
bool interpreter_started();

// The version of the embedded Python for the version report, e.g.
// "3.11.2", or "unknown" when the Python support cannot be loaded. Loads
// the Python library but does not start the interpreter.
QString python_version();

// Writes settings as a config.py. Values and key texts are written as
// Python literals (repr), so nothing stored, whatever a page put there,
// can become code when the script runs. Descriptions are wrapped at 70
// columns.
class ConfigPyWriter
{
public:
    // One value to write; no pattern for the global value.
    struct Entry
    {
        config::Pattern pattern;
        const configdata::Option *option;
        QVariant value;  // stored form
    };

    // `bindings`: mode -> (key text -> command, or null to unbind), as
    // bindings.commands stores them. `commented`: every generated line is
    // written as a comment (for a file of defaults).
    ConfigPyWriter(QVector<Entry> options, OrderedMap bindings, bool commented);

    // The script's text: lines joined with "\n".
    QString text() const;
    // Writes the text (UTF-8) atomically. Throws FileError.
    void write(const QString &filename) const;

    // The writer for :config-write-py: with `defaults`, every option of
    // the catalogue in name order with its default and the default key
    // bindings, commented out; otherwise every value of the store (in
    // catalogue order, per option in the order they were set, per-site
    // values the program set itself included) and the user's bindings.
    static ConfigPyWriter from_store(const config::Config &store, bool defaults);

private:
    QVector<Entry> m_options;
    OrderedMap m_bindings;
    bool m_commented;
};

}  // namespace tarn::configpy
