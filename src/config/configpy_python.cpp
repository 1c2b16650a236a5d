// Python's headers come before any other: they set feature macros that the
// standard headers read, and Qt's keywords are off (QT_NO_KEYWORDS).
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include "config/configpy_backend.h"

#include "config/configdata.h"
#include "config/configfiles.h"
#include "config/configtypes.h"
#include "config/keyconfig.h"
#include "config/statefile.h"
#include "keyinput/keyutils.h"
#include "utils/log.h"
#include "utils/savefile.h"
#include "utils/standarddir.h"
#include "utils/urlmatch.h"
#include "utils/usertypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace py = pybind11;

namespace tarn::configpy {

namespace __attribute__((visibility("hidden"))) configpy_detail {

using configexc::ConfigErrorDesc;
using configexc::ConfigFileErrors;

// ---------------------------------------------------------------- values

// Text goes over as UTF-16 with lone surrogates kept, so nothing is lost
// or replaced on the way in either direction.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int utf16_order = -1;
// The codec name spells out the byte order, because Python's plain "utf-16" encoder puts a byte
// order mark first, and to_qstring() would take that mark over as a character.
const char *const utf16_codec = "utf-16-le";
#else
// 1 means big-endian and -1 little-endian. With either value set, the decoder keeps a leading
// U+FEFF as text instead of reading it as a byte order mark.
constexpr int utf16_order = 1;
const char *const utf16_codec = "utf-16-be";
#endif

py::str to_py_str(const QString &text)
{
    // The decoder writes the byte order it ended with back through this pointer, so it gets a copy
    // of the constant.
    int order = utf16_order;
    // The length is in bytes: a text of 3 UTF-16 units passes 6. A surrogate pair becomes one
    // Python character, and "surrogatepass" lets a lone surrogate through where the default would
    // raise.
    PyObject *str = PyUnicode_DecodeUTF16(reinterpret_cast<const char *>(text.utf16()),
                                          Py_ssize_t(text.size()) * 2, "surrogatepass", &order);
    if (!str)
        throw py::error_already_set();
    // The decoder returned a new reference, which the py::str takes over without counting it
    // again.
    return py::reinterpret_steal<py::str>(str);
}

// Expects a str: any other object makes the encoder raise TypeError, which leaves here as
// error_already_set. Callers either check the type first or pass the result of a Python call that
// gives text.
QString to_qstring(py::handle str)
{
    PyObject *bytes = PyUnicode_AsEncodedString(str.ptr(), utf16_codec, "surrogatepass");
    if (!bytes)
        throw py::error_already_set();
    // Takes over the new reference, so the bytes live until the QString below has copied them and
    // are released on return.
    const py::bytes owned = py::reinterpret_steal<py::bytes>(bytes);
    // Two bytes make one QChar, so 6 bytes give a length of 3.
    return QString(reinterpret_cast<const QChar *>(PyBytes_AS_STRING(bytes)),
                   int(PyBytes_GET_SIZE(bytes) / 2));
}

// For error messages, so it must give a text even for an object whose own __repr__ raises: the
// type name then stands in, as in "<Foo object>".
QString repr_text(py::handle object)
{
    try {
        return to_qstring(py::repr(object));
    } catch (const py::error_already_set &) {
        return QStringLiteral("<%1 object>").arg(QString::fromUtf8(Py_TYPE(object.ptr())->tp_name));
    }
}

// Declared ahead because map_to_py() and to_py() call each other for nested values.
py::object to_py(const QVariant &value);

py::dict map_to_py(const OrderedMap &map)
{
    // A Python dict keeps insertion order, so filling it in the order of the OrderedMap preserves
    // that order for the script.
    py::dict dict;
    for (const auto &[key, item] : map)
        dict[to_py_str(key)] = to_py(item);
    return dict;
}

// A stored value as a Python object: null None, lists lists, maps dicts
// in their order; anything else that is not plain data becomes its text.
py::object to_py(const QVariant &value)
{
    if (!value.isValid())
        return py::none();
    const int type = value.userType();
    // Compared before the switch because the id of a type registered by the program is only known
    // at run time and cannot be a case label.
    if (type == qMetaTypeId<OrderedMap>())
        return map_to_py(value.value<OrderedMap>());
    switch (type) {
    case QMetaType::Bool:
        return py::bool_(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return py::int_(value.toLongLong());
    // Unsigned values take their own path: 18446744073709551615 read through toLongLong() would
    // arrive in Python as -1.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return py::int_(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return py::float_(value.toDouble());
    case QMetaType::QString:
        return to_py_str(value.toString());
    case QMetaType::QByteArray:
        // Becomes a str, not a Python bytes object, which from_py() would refuse when the value
        // comes back.
        return to_py_str(QString::fromUtf8(value.toByteArray()));
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        py::list list;
        for (const QVariant &item : value.toList())
            list.append(to_py(item));
        return list;
    }
    // A QVariantMap is sorted by key, so the dict gets its entries in key order, not in the order
    // they were added.
    case QMetaType::QVariantMap: {
        OrderedMap map;
        const QVariantMap plain = value.toMap();
        for (auto it = plain.cbegin(); it != plain.cend(); ++it)
            map.insert(it.key(), it.value());
        return map_to_py(map);
    }
    default:
        return to_py_str(value.toString());
    }
}

// Only builds the error; the caller throws it. The value is shown as Python prints it.
configexc::ValidationError unstorable(py::handle object, const QString &reason)
{
    return configexc::ValidationError(repr_text(object), reason);
}

// from_py() for an object with `depth` lists and dicts around it; too deep
// a value is a NestingError without the value.
QVariant from_py_nested(py::handle object, int depth)
{
    PyObject *ptr = object.ptr();
    // Tested before any content is read, so a list that holds itself stops at the limit. The
    // outermost list has depth 0, its items depth 1, so at most max_value_depth lists and dicts
    // can sit inside each other. Plain values are accepted at the deepest level.
    if ((PyList_Check(ptr) || PyTuple_Check(ptr) || PyDict_Check(ptr)) && depth >= configexc::max_value_depth)
        throw configexc::NestingError(QString());
    if (ptr == Py_None)
        return QVariant();
    // Must come before the int test: bool is a subclass of int in Python, so True would otherwise
    // be stored as the number 1.
    if (PyBool_Check(ptr))
        return QVariant(ptr == Py_True);
    if (PyLong_Check(ptr)) {
        int overflow = 0;
        // Outside the 64-bit range this sets overflow and raises nothing in Python: 2**63 gives
        // overflow 1, -2**63 still fits.
        const long long number = PyLong_AsLongLongAndOverflow(ptr, &overflow);
        if (overflow)
            throw unstorable(object, QStringLiteral("integer out of range"));
        // -1 is also a valid number, so only a pending Python error tells a failure from the value
        // itself.
        if (number == -1 && PyErr_Occurred())
            throw py::error_already_set();
        return QVariant(qlonglong(number));
    }
    if (PyFloat_Check(ptr))
        return QVariant(PyFloat_AS_DOUBLE(ptr));
    if (PyUnicode_Check(ptr))
        return QVariant(to_qstring(object));
    // A tuple is stored as a list, so the script reads (1, 2) back as [1, 2]. Iterating a subclass
    // can run Python code of its own, and an exception from it leaves as error_already_set.
    if (PyList_Check(ptr) || PyTuple_Check(ptr)) {
        QVariantList list;
        for (py::handle item : object)
            list.append(from_py_nested(item, depth + 1));
        return list;
    }
    if (PyDict_Check(ptr)) {
        OrderedMap map;
        for (const auto &item : py::reinterpret_borrow<py::dict>(object)) {
            // A dict such as {1: 'a'} is refused with "keys must be strings, not int"; nothing is
            // converted to text silently.
            if (!PyUnicode_Check(item.first.ptr()))
                throw unstorable(object, QStringLiteral("keys must be strings, not %1")
                                             .arg(QString::fromUtf8(Py_TYPE(item.first.ptr())->tp_name)));
            map.insert(to_qstring(item.first), from_py_nested(item.second, depth + 1));
        }
        // Stored as an OrderedMap rather than a QVariantMap, which would sort the keys and lose
        // the order of the dict.
        return QVariant::fromValue(map);
    }
    throw unstorable(object, QStringLiteral("a value of type %1 cannot be stored")
                                 .arg(QString::fromUtf8(Py_TYPE(ptr)->tp_name)));
}

// A Python object as a stored value: None, bool, int, float, str, lists
// (and tuples) and dicts with text keys, nested at most max_value_depth
// deep (a list that holds itself would never end). Anything else is a
// ValidationError.
QVariant from_py(py::handle object)
{
    try {
        return from_py_nested(object, 0);
    } catch (const configexc::NestingError &) {
        // The inner throw knows only the item that was too deep, so the error is rebuilt here with
        // the whole value. Printing it ends even for a list that holds itself, because Python
        // shows the inner occurrence as [...].
        throw configexc::NestingError(repr_text(object));
    }
}

// Lists and dicts are the results of to_py() that a script can change without an assignment, so
// hand_out() has to remember them.
bool is_mutable(py::handle object)
{
    return PyList_Check(object.ptr()) || PyDict_Check(object.ptr());
}

// An argument that must be text; a TypeError in the script otherwise.
QString text_arg(py::handle object, const char *what)
{
    // `what` names the argument in the message, as in "name must be a str, not int".
    if (!PyUnicode_Check(object.ptr()))
        throw py::type_error(std::string(what) + " must be a str, not " + Py_TYPE(object.ptr())->tp_name);
    return to_qstring(object);
}

// The text form of a pattern is the second half of the keys of m_handed, so two patterns with the
// same text share one handed-out object.
QString pattern_key(const config::Pattern &pattern)
{
    return pattern ? pattern->to_string() : QString();
}

// ---------------------------------------------------------------- errors

// The description of the Python exception being handled: its class name,
// its text and the formatted traceback (or none with `with_traceback`
// false).
ConfigErrorDesc exception_desc(const QString &text, const py::error_already_set &error,
                               bool with_traceback = true)
{
    ConfigErrorDesc desc;
    desc.text = text;
    const py::object &value = error.value();
    try {
        // Built-in types can carry their module in this name, so only the part after the last dot
        // is kept: "a.b.Error" becomes "Error", and a name without a dot stays whole.
        desc.exception_type = QString::fromUtf8(Py_TYPE(value.ptr())->tp_name).section('.', -1);
        // This can run a __str__ written in the script, which may raise in turn; the catch below
        // then keeps what was already filled in.
        desc.exception = to_qstring(py::str(value));
        if (with_traceback) {
            // An exception that never passed through a Python frame has no traceback object, and
            // format_exception() expects None for that.
            const py::object lines = py::module_::import("traceback").attr("format_exception")(
                error.type(), value, error.trace() ? error.trace() : py::none());
            desc.traceback = to_qstring(py::str("").attr("join")(lines)).trimmed();
        }
    } catch (const py::error_already_set &) {
        // The formatting may have failed after the text was obtained, so only a missing text is
        // replaced.
        if (desc.exception.isEmpty())
            desc.exception = QString::fromUtf8(error.what());
    }
    if (with_traceback && desc.traceback.isEmpty())
        desc.traceback = QString::fromUtf8(error.what());
    return desc;
}

// ---------------------------------------------------------------- the interpreter

void run_script(const QString &filename, bool raising, bool warn_autoconfig);
// Declared ahead for the log message of interpreter().
QString version();

struct Interpreter
{
    py::module_ module;  // the classes the script's objects belong to
};

// Declared ahead because interpreter() calls it, while the classes it registers are defined
// further down.
void define_classes(py::module_ &module);

// The interpreter, started on first use with the Python the program was
// built against, without signal handlers (Qt's stay), without the current
// directory on the module search path and without writing bytecode next
// to the user's modules. Never shut down: see the header.
Interpreter &interpreter()
{
    // A pointer to an object that is never deleted, so no destructor touches Python objects when
    // the program exits. It stays null until the start has succeeded completely.
    static Interpreter *python = nullptr;
    if (python)
        return *python;
    QElapsedTimer timer;
    timer.start();
    PyConfig config;
    // Fills in every field, so it has to run before the assignments below. It starts from a
    // configuration that ignores the user's surroundings, and the next three lines open it again.
    PyConfig_InitIsolatedConfig(&config);
    // Isolated mode would force the environment variables and the user's site directory off, so it
    // must be off for the next two settings to count.
    config.isolated = 0;
    config.use_environment = 1;
    config.user_site_directory = 1;
    // With Python's handlers absent, SIGINT reaches a script only through InterruptScope, for the
    // time the script runs.
    config.install_signal_handlers = 0;
    config.write_bytecode = 0;
#if PY_VERSION_HEX >= 0x030B0000
    // The field exists from Python 3.11 on, which is 0x030B0000: hexadecimal 0B is 11.
    config.safe_path = 1;
#endif
#ifdef TARNWICK_PYTHON_EXECUTABLE
    // The standard library of this interpreter, whatever other Python comes
    // first on PATH.
    if (QFileInfo::exists(QStringLiteral(TARNWICK_PYTHON_EXECUTABLE)))
        PyConfig_SetBytesString(&config, &config.program_name, TARNWICK_PYTHON_EXECUTABLE);
#endif
    try {
        // No arguments are passed on, and the final false keeps pybind11 from adding a program
        // directory to sys.path. A failed start is thrown as a standard exception.
        py::initialize_interpreter(&config, 0, nullptr, false);
    } catch (const std::exception &e) {
        // Turned into a ConfigError so that run_script() can report it for the file being run;
        // writer_text() lets it pass to its caller.
        throw configexc::ConfigError(
            QStringLiteral("Failed to start the Python interpreter: %1").arg(QString::fromUtf8(e.what())));
    }
    // Python keeps a pointer to this definition for as long as the module exists, hence the static
    // storage.
    static py::module_::module_def definition;
    auto *started = new Interpreter{py::module_::create_extension_module(
        "tarnwick_config", "The objects config.py sees.", &definition)};
    define_classes(started->module);
    // Set only after the classes are registered, so an early return at the top always finds a
    // module that is ready.
    python = started;
    TLOG_DEBUG(log::config(), QStringLiteral("Started Python %1 in %2 ms")
                                  .arg(version())
                                  .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1));
    return *python;
}

// ---------------------------------------------------------------- the objects of the script

class ScriptApi;

// `c`, a section of it, or the target of `with config.pattern(...)`.
struct ScriptContainer
{
    // Keeps the ScriptApi alive as long as the script holds this object: `container` was given a
    // plain pointer to it for reporting errors.
    std::shared_ptr<ScriptApi> api;
    config::ConfigContainer container;
    // Repeated here beside the container because read() and write() need it to build the key of
    // m_handed.
    config::Pattern pattern;
};

// `config`: the operations of the script, collecting their errors.
class ScriptApi : public config::ConfigErrorCollector, public std::enable_shared_from_this<ScriptApi>
{
public:
    // The constructing thread becomes the only one check() accepts, so the object must be built on
    // the thread that will run the script.
    ScriptApi(config::Config &store, bool warn_autoconfig, bool raising)
        : m_store(store), m_warn_autoconfig(warn_autoconfig), m_raising(raising),
          m_thread(std::this_thread::get_id())
    {
    }

    void add_error(const QString &text, const Error &error) override
    {
        // Called by guarded() and, through the collector pointer, by the config containers. It
        // only records: the script carries on after the failing line.
        ConfigErrorDesc desc = ConfigErrorDesc::message(text, error.text());
        desc.exception_type = error.type_name();
        m_errors.append(desc);
    }
    void add_desc(const ConfigErrorDesc &desc) { m_errors.append(desc); }
    const QVector<ConfigErrorDesc> &errors() const { return m_errors; }
    bool raising() const { return m_raising; }

    // Refuses calls once the script ended (a reference kept somewhere) and
    // from threads the script started: the store lives on the main thread.
    void check() const
    {
        // pybind11 turns std::runtime_error into a RuntimeError in the script. The finished test
        // matters because a script can leave a reference behind in something that outlives the
        // run.
        if (m_finished)
            throw std::runtime_error("config.py has finished running; its config object is no longer usable");
        if (std::this_thread::get_id() != m_thread)
            throw std::runtime_error("config.py's objects can only be used from the thread running it");
    }

    ScriptContainer container(const config::Pattern &pattern = std::nullopt)
    {
        // shared_from_this() needs a ScriptApi that a shared_ptr already owns, which is why
        // run_script() creates it with make_shared. The container starts without a prefix, so it
        // stands for the root of the options.
        return ScriptContainer{shared_from_this(), config::ConfigContainer(m_store, this, QString(), pattern),
                               pattern};
    }

    // ---- operations

    void load_autoconfig(bool load_config)
    {
        check();
        // Cleared before the argument is looked at: load_autoconfig(False) is also an explicit
        // choice and must silence the warning of finish().
        m_warn_autoconfig = false;
        if (!load_config)
            return;
        guarded(QStringLiteral("reading"), QStringLiteral("autoconfig.yml"), [&] {
            configfiles::YamlConfig *yaml = configfiles::yaml_config();
            // A missing autoconfig.yml is no error for the script; it only leaves a debug message.
            if (!yaml) {
                TLOG_DEBUG(log::config(), QStringLiteral("No autoconfig.yml to load"));
                return;
            }
            configfiles::read_autoconfig(m_store, *yaml);
        });
    }

    py::object get(const QString &name, const std::optional<QString> &pattern)
    {
        check();
        // Stays None when guarded() records an error, so the script continues with None instead of
        // stopping.
        py::object result = py::none();
        guarded(QStringLiteral("getting"), name, [&] {
            const config::Pattern parsed = parse_pattern(pattern);
            const auto key = std::make_pair(name, pattern_key(parsed));
            // The same object is returned each time. After `x = config.get('a')` and
            // `x.append(1)`, a second get('a') must show the 1, although the store only learns of
            // it later.
            if (const auto it = m_handed.find(key); it != m_handed.end()) {
                result = it->second.object;
                return;
            }
            const QVariant value = m_store.get_mutable_obj(name, parsed);
            result = hand_out(name, parsed, value);
        });
        return result;
    }

    void set(const QString &name, py::handle value, const std::optional<QString> &pattern)
    {
        check();
        guarded(QStringLiteral("setting"), name, [&] {
            const config::Pattern parsed = parse_pattern(pattern);
            // Conversion and storing both come before forget(): if either throws, the handed-out
            // copy stays registered.
            m_store.set_obj(name, from_py(value), parsed);
            // Without this, finish() could find an older copy that the script had changed and
            // store it over the value set here.
            forget(name, parsed);
        });
    }

    void bind(const QString &key, py::handle command, const QString &mode)
    {
        check();
        guarded(QStringLiteral("binding"), key, [&] {
            if (command.is_none()) {
                // Both occurrences of %1 take the key, so the hint can be used as it is printed.
                throw configexc::KeybindingError(
                    QStringLiteral("Can't bind %1 to None (maybe you want to use config.unbind('%1') instead?)")
                        .arg(key));
            }
            // Checked here and not with text_arg(), so a wrong command is recorded like other
            // binding errors and does not end the script with a TypeError.
            if (!PyUnicode_Check(command.ptr())) {
                throw configexc::KeybindingError(QStringLiteral("The command must be a str, not %1")
                                                     .arg(QString::fromUtf8(Py_TYPE(command.ptr())->tp_name)));
            }
            // Parsed before change_bindings(), so a key that does not parse is recorded without
            // the stored bindings being touched.
            const keyutils::KeySequence sequence = keyutils::KeySequence::parse(key);
            change_bindings([&] { config::key_instance().bind(sequence, to_qstring(command), mode); });
        });
    }

    void unbind(const QString &key, const QString &mode)
    {
        check();
        guarded(QStringLiteral("unbinding"), key, [&] {
            const keyutils::KeySequence sequence = keyutils::KeySequence::parse(key);
            change_bindings([&] { config::key_instance().unbind(sequence, mode); });
        });
    }

    void source(const QString &filename)
    {
        check();
        QString path = filename;
        // A relative name is looked up in the directory of the standard config.py, not in the
        // current directory or beside the sourcing file: source('extra.py') always means the file
        // next to config.py.
        if (QFileInfo(path).isRelative())
            path = QDir(QFileInfo(standarddir::config_py()).absolutePath()).filePath(path);
        try {
            // The sourced file gets a ScriptApi of its own, whose finish() has run before this
            // returns. It is not warned about load_autoconfig(), since that choice belongs to the
            // outer script.
            run_script(path, m_raising, false);
        } catch (const ConfigFileErrors &e) {
            // Errors of the inner file join those of this one, labelled with the name of the file
            // they came from.
            for (const ConfigErrorDesc &desc : e.errors())
                m_errors.append(desc.with_text(e.basename()));
        }
    }

    // ---- attribute access of `c`

    py::object read(const ScriptContainer &self, const QString &name)
    {
        check();
        // The full option name: prefix "a" and attribute "b" give "a.b", the same spelling that
        // get() and set() use, so both ways of access share the entries of m_handed.
        const QString full = self.container.prefix().isEmpty() ? name : self.container.prefix() + '.' + name;
        const auto key = std::make_pair(full, pattern_key(self.pattern));
        // Asked before the store, so `c.a.append(1)` and a later `c.a` work on one list.
        if (const auto it = m_handed.find(key); it != m_handed.end())
            return it->second.object;
        const config::ConfigReadResult result = self.container.read(name);
        // The name is a section, not an option: the script gets another container, with the same
        // pattern, for the next attribute.
        if (result.container)
            return py::cast(ScriptContainer{self.api, *result.container, self.pattern});
        return hand_out(full, self.pattern, result.value);
    }

    void write(const ScriptContainer &self, const QString &name, py::handle value)
    {
        check();
        const QString full = self.container.prefix().isEmpty() ? name : self.container.prefix() + '.' + name;
        QVariant converted;
        try {
            converted = from_py(value);
        } catch (const configexc::ValidationError &e) {
            // The conversion happens outside guarded(), so this message is built here in the same
            // form.
            add_error(QStringLiteral("While setting '%1'").arg(full), e);
            return;
        }
        // container.write() reports problems through add_error() and returns nothing, so an
        // unchanged number of errors is the sign of success. Only then is the handed-out copy
        // dropped.
        const int before = m_errors.size();
        self.container.write(name, converted);
        if (m_errors.size() == before)
            forget(full, self.pattern);
    }

    // ---- end of the run

    // Records the missing load_autoconfig() call, stores the lists and
    // maps changed in place and makes the objects unusable.
    void finish()
    {
        // The reminder goes in with the script's errors, so a run that is otherwise fine still
        // ends in ConfigFileErrors.
        if (m_warn_autoconfig) {
            m_errors.append(ConfigErrorDesc::message(
                QStringLiteral("autoconfig loading not specified"),
                QStringLiteral("Your config.py should call either `config.load_autoconfig()` (to load "
                               "settings configured via the GUI) or `config.load_autoconfig(False)` (to not "
                               "do so)")));
        }
        // Needs the script's objects as it left them, and adds to m_errors, so it has to happen
        // before run_script() looks at the errors.
        store_changes();
        m_finished = true;
    }

private:
    // A list or map handed to the script, which it may change in place,
    // with the stored value it was made from (or last stored as).
    struct Handed
    {
        QString name;
        config::Pattern pattern;
        // A counted reference: the list survives even if the script drops its own name for it, so
        // a change made before that is still found.
        py::object object;
        // What store_change() compares with; a copy that is equal to it leads to no write at all.
        QVariant stored;
    };
    using HandedKey = std::pair<QString, QString>;

    template <typename F>
    void guarded(const QString &action, const QString &name, F &&f)
    {
        // Each kind of failure gets its own wording, as in "While setting 'a.b'". Other exceptions
        // pass through, so a Python error raised while converting a value reaches the script as
        // its own exception.
        try {
            f();
        } catch (const ConfigFileErrors &e) {
            for (const ConfigErrorDesc &desc : e.errors())
                m_errors.append(desc.with_text(e.basename()));
        } catch (const urlmatch::ParseError &e) {
            // The two-argument arg() replaces both markers in one pass, so a name that itself
            // contains %1 is left as it is.
            add_error(QStringLiteral("While %1 '%2' and parsing pattern").arg(action, name), e);
        } catch (const keyutils::KeyParseError &e) {
            add_error(QStringLiteral("While %1 '%2' and parsing key").arg(action, name), e);
        } catch (const configexc::ConfigError &e) {
            add_error(QStringLiteral("While %1 '%2'").arg(action, name), e);
        }
    }

    static config::Pattern parse_pattern(const std::optional<QString> &pattern)
    {
        // No pattern means the global value. A text that does not parse throws, and guarded()
        // records that with the wording for patterns.
        if (!pattern)
            return std::nullopt;
        return urlmatch::UrlPattern(*pattern);
    }

    py::object hand_out(const QString &name, const config::Pattern &pattern, const QVariant &value)
    {
        py::object object = to_py(value);
        // Numbers, texts and None are not remembered, because the script can change them only by
        // an assignment, which goes through set() or write().
        if (is_mutable(object))
            m_handed[{name, pattern_key(pattern)}] = Handed{name, pattern, object, value};
        return object;
    }

    // After an explicit set the handed-out copy no longer counts.
    void forget(const QString &name, const config::Pattern &pattern)
    {
        // Erasing a key that is not there does nothing, so callers need not know whether a copy
        // was ever handed out.
        m_handed.erase({name, pattern_key(pattern)});
    }

    // Stores one handed-out value when the script changed it.
    void store_change(Handed &handed)
    {
        guarded(QStringLiteral("setting"), handed.name, [&] {
            // Converted anew, because the script may have put something into the list that cannot
            // be stored, which is noticed only here.
            const QVariant now = from_py(handed.object);
            // Leaves options the script merely read untouched, so they are not marked as set by
            // it.
            if (now == handed.stored)
                return;
            // Assigns through the reference the store returns; update_mutables() then makes the
            // store look at the values it handed out this way and take over the change.
            m_store.get_mutable_obj(handed.name, handed.pattern) = now;
            m_store.update_mutables();
            // Reached only if storing succeeded. A later call compares with the new value and does
            // not store the same change twice.
            handed.stored = now;
        });
    }

    void store_changes()
    {
        // Goes by option name and then pattern text, the order of the map, not by the order in
        // which the script made its changes.
        for (auto &entry : m_handed) {
            // No script runs any more to take an exception that reading
            // the value raises (a list subclass whose iteration fails): it
            // is recorded like the script's own errors.
            try {
                store_change(entry.second);
            } catch (const py::error_already_set &e) {
                add_desc(exception_desc(QStringLiteral("While setting '%1'").arg(entry.second.name), e));
            }
        }
        m_handed.clear();
        // Ends what attribute reads registered in the store (unchanged
        // copies: nothing is set).
        m_store.update_mutables();
    }

    // Binding changes go through bindings.commands: what the script changed
    // in a copy of it is stored first, and the copy no longer counts after.
    template <typename F>
    void change_bindings(F &&change)
    {
        const QString name = QStringLiteral("bindings.commands");
        // Example: the script adds an entry to c.bindings.commands and then calls config.bind().
        // Without storing the copy first, bind() would work without that entry, and at the end of
        // the run the copy would overwrite the new binding.
        const auto it = m_handed.find({name, QString()});
        if (it != m_handed.end())
            store_change(it->second);
        // Looking at the option again after the change gives a fresh copy that contains it.
        m_handed.erase({name, QString()});
        change();
    }

    // Held by reference, so the store has to outlive the run.
    config::Config &m_store;
    bool m_warn_autoconfig;
    bool m_raising;
    bool m_finished = false;
    std::thread::id m_thread;
    QVector<ConfigErrorDesc> m_errors;
    // Keyed by full option name and pattern text, so the same option under two patterns has two
    // entries.
    std::map<HandedKey, Handed> m_handed;
};

// None from the script means the argument was not given; anything else must be text.
std::optional<QString> optional_text_arg(py::handle object, const char *what)
{
    if (object.is_none())
        return std::nullopt;
    return text_arg(object, what);
}

py::object path_object(const QString &path)
{
    return py::module_::import("pathlib").attr("Path")(to_py_str(path));
}

void define_classes(py::module_ &module)
{
    // A pattern that does not parse, from config.pattern(), ends the script.
    py::register_exception<urlmatch::ParseError>(module, "ParseError", PyExc_ValueError);

    // The shared_ptr holder lets Python and run_script() own the object together, so a reference
    // the script kept stays valid and check() can refuse it properly.
    py::class_<ScriptApi, std::shared_ptr<ScriptApi>>(module, "ConfigAPI")
        .def(
            "load_autoconfig", [](ScriptApi &api, bool load_config) { api.load_autoconfig(load_config); },
            py::arg("load_config") = true)
        .def(
            "get",
            [](ScriptApi &api, py::handle name, py::handle pattern) {
                // Arguments arrive as plain handles and are checked by text_arg(), so a wrong type
                // gives a message that names the argument.
                return api.get(text_arg(name, "name"), optional_text_arg(pattern, "pattern"));
            },
            py::arg("name"), py::arg("pattern") = py::none())
        .def(
            "set",
            [](ScriptApi &api, py::handle name, py::handle value, py::handle pattern) {
                api.set(text_arg(name, "name"), value, optional_text_arg(pattern, "pattern"));
            },
            py::arg("name"), py::arg("value"), py::arg("pattern") = py::none())
        .def(
            "bind",
            [](ScriptApi &api, py::handle key, py::handle command, py::handle mode) {
                // The command is passed on unchecked because bind() has its own messages for None
                // and for other types.
                api.bind(text_arg(key, "key"), command, text_arg(mode, "mode"));
            },
            py::arg("key"), py::arg("command"), py::arg("mode") = "normal")
        .def(
            "unbind",
            [](ScriptApi &api, py::handle key, py::handle mode) {
                api.unbind(text_arg(key, "key"), text_arg(mode, "mode"));
            },
            py::arg("key"), py::arg("mode") = "normal")
        .def(
            "source", [](ScriptApi &api, py::handle filename) { api.source(text_arg(filename, "filename")); },
            py::arg("filename"))
        .def(
            "pattern",
            [](ScriptApi &api, py::handle pattern) {
                // Called here because container() and the path properties below do not go through
                // an operation that checks.
                api.check();
                return api.container(urlmatch::UrlPattern(text_arg(pattern, "pattern")));
            },
            py::arg("pattern"))
        .def_property_readonly("configdir",
                               [](ScriptApi &api) {
                                   api.check();
                                   return path_object(standarddir::config());
                               })
        .def_property_readonly("datadir", [](ScriptApi &api) {
            api.check();
            return path_object(standarddir::data());
        });

    py::class_<ScriptContainer>(module, "ConfigContainer")
        .def("__getattr__",
             [](ScriptContainer &self, py::handle name) {
                 // Python calls __getattr__ only when the normal lookup found nothing, so the
                 // methods defined on this class never arrive here.
                 const QString text = text_arg(name, "attribute name");
                 // Python and its library probe objects for special names and expect an
                 // AttributeError when there is none. Without this, such a probe would be read as
                 // an option and recorded as an error.
                 if (text.startsWith(QLatin1String("__")))
                     throw py::attribute_error(text.toStdString());
                 return self.api->read(self, text);
             })
        .def("__setattr__",
             [](ScriptContainer &self, py::handle name, py::handle value) {
                 // Unlike __getattr__, this is called for every assignment to an attribute, so
                 // nothing can be stored on the object itself.
                 const QString text = text_arg(name, "attribute name");
                 if (text.startsWith(QLatin1String("__")))
                     throw py::attribute_error(text.toStdString());
                 self.api->write(self, text, value);
             })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](ScriptContainer &, py::args) { return false; });
}

// ---------------------------------------------------------------- one run

// The module search path and the loaded modules, put back as they were
// when the run ends: the script's directory leaves the path, and the
// modules the run loaded are unloaded.
class ImportScope
{
public:
    explicit ImportScope(const QString &directory)
        : m_sys(py::module_::import("sys")), m_path(m_sys.attr("path"))
    {
        // Files written since the last run must be found.
        py::module_::import("importlib").attr("invalidate_caches")();
        // A copy is needed: m_path is the live list, and the insert below would change a mere
        // reference to it as well.
        m_saved_path = py::reinterpret_steal<py::list>(PySequence_List(m_path.ptr()));
        if (!m_saved_path)
            throw py::error_already_set();
        // Building a set from a dict takes its keys, so this holds the names of the modules loaded
        // so far.
        m_modules = py::set(m_sys.attr("modules"));
        // First on the path, so modules beside the script win. It is also the last step: if
        // anything above throws, the destructor does not run, and the path has not been touched.
        m_path.attr("insert")(0, to_py_str(directory));
    }

    ~ImportScope()
    {
        try {
            // Replaces the content of the original list, whatever its length now, so code that
            // holds that list sees the old path again. The next line covers a script that assigned
            // a different list to sys.path.
            m_path[py::slice(0, PY_SSIZE_T_MAX, 1)] = m_saved_path;
            m_sys.attr("path") = m_path;
            py::dict modules = m_sys.attr("modules");
            // The names are copied into a list first, because Python does not allow a dict to
            // change size while it is iterated.
            for (py::handle name : py::list(modules.attr("keys")())) {
                if (!m_modules.contains(name))
                    PyDict_DelItem(modules.ptr(), name.ptr());
            }
            // What the script printed goes out now, not at an exit that
            // never flushes it.
            for (const char *stream : {"stdout", "stderr"}) {
                const py::object file = m_sys.attr(stream);
                // Python sets these streams to None when there is nothing to write to.
                if (!file.is_none())
                    file.attr("flush")();
            }
        } catch (const py::error_already_set &e) {
            // Only logged: a destructor must not let an exception out, and the result of the
            // script is already decided.
            TLOG_WARNING(log::config(), QStringLiteral("Error while cleaning up after config.py: %1")
                                            .arg(QString::fromUtf8(e.what())));
        }
    }

    ImportScope(const ImportScope &) = delete;
    ImportScope &operator=(const ImportScope &) = delete;

private:
    py::module_ m_sys;
    py::object m_path;
    py::list m_saved_path;
    py::set m_modules;
};

QByteArray read_source(const QString &filename, const QString &basename)
{
    QFile file(filename);
    QByteArray source;
    if (file.open(QIODevice::ReadOnly))
        source = file.readAll();
    // One test covers a file that did not open and one that failed while being read. An empty file
    // passes and gives an empty script.
    if (file.error() != QFileDevice::NoError) {
        throw ConfigFileErrors(basename, {ConfigErrorDesc::message(
                                             QStringLiteral("Error while reading %1").arg(basename),
                                             file.errorString())});
    }
    return source;
}

py::object compile_source(const QByteArray &source, const QString &filename, const QString &basename)
{
    try {
        // The source goes in as bytes, so Python itself applies an encoding declaration in the
        // file. The last two arguments ask for no extra flags and for none to be inherited from
        // running code.
        return py::module_::import("builtins")
            .attr("compile")(py::bytes(source.constData(), size_t(source.size())), to_py_str(filename),
                             "exec", 0, true);
    } catch (const py::error_already_set &e) {
        // A syntax error is described like an exception of the running script, with its traceback;
        // other failures get only their text.
        if (e.matches(PyExc_SyntaxError))
            throw ConfigFileErrors(basename, {exception_desc(QStringLiteral("Unhandled exception"), e)});
        throw ConfigFileErrors(basename, {exception_desc(QStringLiteral("Error while compiling"), e, false)});
    }
}

// ---------------------------------------------------------------- writing

// The text of a comment line: nothing in it may end the line.
QString comment_text(QString text)
{
    // Each break becomes one space, so "a" and "b" on two lines come out as "a b". Otherwise the
    // rest of the text would stand in the written file as code.
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x0b\\x0c\\x{85}\\x{2028}\\x{2029}]"));
    return text.replace(breaks, QStringLiteral(" "));
}

QString repr_of(const QVariant &value)
{
    // Python's own notation makes the value readable by Python again: a list of the text a, true
    // and null is written ['a', True, None]. Line breaks inside a text come out escaped, so the
    // result stays on one line.
    return to_qstring(py::repr(to_py(value)));
}

QStringList wrapped(const QString &text)
{
    QStringList lines;
    // 70 characters plus the "# " that callers add give lines of at most 72 in usual text. An
    // empty text yields no lines.
    for (py::handle line : py::module_::import("textwrap").attr("wrap")(to_py_str(text), 70))
        lines << to_qstring(line);
    return lines;
}

// Whether `c.{name}` is a valid assignment target: every part a plain
// identifier that is no keyword.
bool attribute_name(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const py::object iskeyword = py::module_::import("keyword").attr("iskeyword");
    // Every part has to pass: "a.class" fails because class is a keyword, and "a..b" because of
    // its empty middle part. Such options are written with config.set().
    const QStringList parts = name.split('.');
    return std::all_of(parts.cbegin(), parts.cend(), [&](const QString &part) {
        return identifier.match(part).hasMatch() && !iskeyword(to_py_str(part)).cast<bool>();
    });
}


// Keys in the order Python sorts text: by code point.
QStringList sorted_keys(const OrderedMap &map)
{
    QStringList keys = map.keys();
    // QString compares UTF-16 units, which differs beyond U+FFFF: U+1F600 starts with the unit
    // D83D and would sort before U+FF5E, although its code point is larger.
    std::sort(keys.begin(), keys.end(),
              [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    return keys;
}

// Read with fromLatin1(), so it must stay within that character set; writer_text() wraps it into
// comment lines.
const char *const note =
    "NOTE: config.py is intended for advanced users who are comfortable with manually migrating the config "
    "file on tarnwick upgrades. If you prefer, you can also configure tarnwick using the :set/:bind/:config-* "
    "commands without having to write a config.py file.";

// ---------------------------------------------------------------- interrupting a script

// While a script runs, the first SIGINT interrupts it as KeyboardInterrupt
// (recorded like any other error of the script, so the program goes on);
// the handler that was there before comes back at once, so a second SIGINT
// does what it always does. The interpreter handles no signals otherwise.
class InterruptScope
{
public:
    InterruptScope()
    {
        ::sigaction(SIGINT, nullptr, &saved());
        // A process told to ignore SIGINT keeps ignoring it. m_active stays false, so the
        // destructor leaves everything alone too.
        if (saved().sa_handler == SIG_IGN)
            return;
        // Python raises KeyboardInterrupt for a tripped SIGINT only while
        // its own handler table has one for it.
        const py::module_ signal = py::module_::import("signal");
        // This call also installs Python's own handler for the process, so it must come before the
        // sigaction() below, which puts on_sigint in its place.
        signal.attr("signal")(int(SIGINT), signal.attr("default_int_handler"));
        struct sigaction action {};
        action.sa_handler = &InterruptScope::on_sigint;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        m_active = true;
    }

    ~InterruptScope()
    {
        if (!m_active)
            return;
        // The script's own error stays as it is; an interrupt that came
        // after its last instruction ends nothing.
        PyObject *type = nullptr;
        PyObject *value = nullptr;
        PyObject *traceback = nullptr;
        // Sets the script's pending exception aside, because the Python calls below must not run
        // with an error set. PyErr_Restore() puts it back for run_script() to pick up.
        PyErr_Fetch(&type, &value, &traceback);
        // Handles an interrupt that was noted but not yet raised. Left pending, it would surface
        // as KeyboardInterrupt in whatever Python code runs next.
        if (PyErr_CheckSignals() < 0)
            PyErr_Clear();
        try {
            const py::module_ signal = py::module_::import("signal");
            // Resets Python's table, but changes the handler of the process as well, so the saved
            // one is put back after it.
            signal.attr("signal")(int(SIGINT), signal.attr("SIG_DFL"));
        } catch (const py::error_already_set &e) {
            TLOG_WARNING(log::config(), QStringLiteral("Error while resetting the interrupt handler: %1")
                                            .arg(QString::fromUtf8(e.what())));
        }
        ::sigaction(SIGINT, &saved(), nullptr);
        PyErr_Restore(type, value, traceback);
    }

    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;

private:
    // A signal handler gets no object to work with, so the previous action lives in static
    // storage. The constructor's first call sets it up before on_sigint can run.
    static struct sigaction &saved()
    {
        static struct sigaction previous {};
        return previous;
    }

    static void on_sigint(int)
    {
        // Only makes a note of the signal; the interpreter raises KeyboardInterrupt when it next
        // checks for signals between instructions of the script.
        PyErr_SetInterrupt();
        ::sigaction(SIGINT, &saved(), nullptr);
    }

    bool m_active = false;
};

// Says on standard error, once, that a script has been running for a while
// and how to interrupt it.
class SlowScriptNotice
{
public:
    explicit SlowScriptNotice(const QString &filename)
        : m_line(QStringLiteral("%1 is still running after %2 seconds; press Ctrl-C (or send SIGINT to "
                                "process %3) to interrupt it.\n")
                     .arg(filename)
                     .arg(delay.count())
                     .arg(QCoreApplication::applicationPid())
                     .toLocal8Bit()),
          m_thread([this] {
              // The condition is tested before waiting, so a script that ends at once is not
              // missed, and a wake-up without cause does not print. The result is false only if
              // the time ran out. The thread uses no Python, so it needs no interpreter lock.
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, delay, [this] { return m_finished; })) {
                  std::fputs(m_line.constData(), stderr);
                  std::fflush(stderr);
              }
          })
    {
    }

    ~SlowScriptNotice()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the lock, so the change cannot fall between the thread's test and its
            // wait, where the notification would be lost.
            m_finished = true;
        }
        m_done.notify_one();
        // Needed before the members go away, since the thread uses them; destroying a thread that
        // was not joined would also end the program.
        m_thread.join();
    }

    SlowScriptNotice(const SlowScriptNotice &) = delete;
    SlowScriptNotice &operator=(const SlowScriptNotice &) = delete;

private:
    static constexpr std::chrono::seconds delay{5};
    const QByteArray m_line;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Declared last on purpose: members are initialised in this order, and the thread uses all the
    // others as soon as it starts.
    std::thread m_thread;
};

// ---------------------------------------------------------------- entry points

void run_script(const QString &filename, bool raising, bool warn_autoconfig)
{
    const QString basename = QFileInfo(filename).fileName();
    // Read before Python is started, so a file that cannot be read does not cost the start of the
    // interpreter.
    const QByteArray source = read_source(filename, basename);
    try {
        interpreter();
    } catch (const configexc::ConfigError &e) {
        throw configexc::ConfigFileErrors(basename, {configexc::ConfigErrorDesc::message(
                                                        QStringLiteral("Error while starting Python"), e.text())});
    }
    config::Config &store = config::instance();
    // Outside the try below: a script that does not compile ends the run here, before anything is
    // set and with config_py_loaded unchanged.
    const py::object code = compile_source(source, filename, basename);

    auto api = std::make_shared<ScriptApi>(store, warn_autoconfig, raising);
    // Holds the script's exception until finish() has run; throwing it at once would skip storing
    // the changes.
    std::optional<ScriptError> escaped;
    {
        // Optional because its construction can fail inside the try, yet it must last beyond the
        // catch: the traceback is formatted before the script's modules are unloaded.
        std::optional<ImportScope> scope;
        try {
            // What an earlier script changed in the interpreter may make
            // this fail as well.
            scope.emplace(QFileInfo(filename).absolutePath());
            // The module is not entered in sys.modules; the script finds its objects because the
            // module's dict serves as its globals.
            const py::object module = py::reinterpret_steal<py::object>(PyModule_New("config"));
            if (!module)
                throw py::error_already_set();
            const py::dict names = module.attr("__dict__");
            names["config"] = py::cast(api);
            names["c"] = py::cast(api->container());
            names["__file__"] = to_py_str(filename);
            names["__builtins__"] = py::module_::import("builtins");
            PyObject *result = nullptr;
            {
                // This block ends before the result is examined, so the notice and the interrupt
                // handling cover just the script. The interrupt scope, built last, ends first.
                const SlowScriptNotice notice(filename);
                const InterruptScope interruptible;
                // The same dict serves as globals and locals, as for any module, so functions in
                // the script see its top-level names. A null result means an exception is pending.
                result = PyEval_EvalCode(code.ptr(), names.ptr(), names.ptr());
            }
            if (!result)
                throw py::error_already_set();
            Py_DECREF(result);
        } catch (const py::error_already_set &e) {
            // Every Python exception arrives here, also KeyboardInterrupt from a Ctrl-C and
            // SystemExit from sys.exit(), so neither ends the program.
            const configexc::ConfigErrorDesc desc = exception_desc(QStringLiteral("Unhandled exception"), e);
            if (raising)
                escaped.emplace(desc.exception_type, desc.exception, desc.traceback);
            else
                api->add_desc(desc);
        }
    }
    // Also runs after a failed script: lists and maps it changed before the failure are still
    // stored.
    api->finish();
    store.config_py_loaded = true;
    // Comes before the collected errors, which are not thrown when the script's own exception is.
    if (escaped)
        throw *escaped;
    if (!api->errors().isEmpty())
        throw configexc::ConfigFileErrors(basename, api->errors());
}

bool started()
{
    // May be asked before Python was started; it does not start it.
    return Py_IsInitialized() != 0;
}

QString version()
{
    // Python's version text continues with build details after the first space, so only the first
    // word is kept.
    return QString::fromLatin1(Py_GetVersion()).section(QLatin1Char(' '), 0, 0);
}

QString writer_text(const QVector<ConfigPyWriter::Entry> &options, const OrderedMap &bindings_by_mode, bool commented)
{
    // Wrapping and printing values is done by Python, so it must be running even though no script
    // is executed.
    interpreter();
    QStringList lines{QStringLiteral("# Autogenerated config.py"), QStringLiteral("#")};
    for (const QString &line : wrapped(QString::fromLatin1(note)))
        lines << QStringLiteral("# ") + line;
    lines << QStringLiteral("#") << QStringLiteral("# Documentation:")
          << QStringLiteral("#   tarn://help/configuring.html") << QStringLiteral("#   tarn://help/settings.html")
          << QString();

    // With `commented` this call is commented out as well by the loop at the end.
    if (commented) {
        lines << QStringLiteral("# This is here so configs done via the GUI are still loaded.")
              << QStringLiteral("# Remove it to not load settings done via the GUI.")
              << QStringLiteral("config.load_autoconfig(True)") << QString();
    } else {
        lines << QStringLiteral("# Change the argument to True to still load settings configured via autoconfig.yml")
              << QStringLiteral("config.load_autoconfig(False)") << QString();
    }

    for (const ConfigPyWriter::Entry &entry : options) {
        const configdata::Option &opt = *entry.option;
        // Bindings are written as bind and unbind calls further down, not as one large map.
        if (opt.name == QLatin1String("bindings.commands") || opt.name == QLatin1String("bindings.default"))
            continue;
        for (const QString &line : wrapped(opt.description))
            lines << QStringLiteral("# ") + comment_text(line);
        lines << QStringLiteral("# Type: ") + comment_text(opt.typ->get_name());
        const configtypes::ValidValues *valid = opt.typ->get_valid_values();
        if (valid && valid->generate_docs()) {
            lines << QStringLiteral("# Valid values:");
            for (const QString &value : *valid) {
                const QString description = valid->description(value);
                // A null description means there is none, and the line ends after the value. The
                // cleaning covers the finished line, because value and description could both
                // contain a break.
                lines << comment_text(description.isNull()
                                             ? QStringLiteral("#   - %1").arg(value)
                                             : QStringLiteral("#   - %1: %2").arg(value, description));
            }
        }
        const QString value = repr_of(entry.value);
        // An assignment to `c` has no place for a pattern, so these always use the three-argument
        // call.
        if (entry.pattern) {
            lines << QStringLiteral("config.set(%1, %2, %3)")
                         .arg(repr_of(opt.name), value, repr_of(entry.pattern->to_string()));
        } else if (attribute_name(opt.name)) {
            lines << QStringLiteral("c.%1 = %2").arg(opt.name, value);
        } else {
            lines << QStringLiteral("config.set(%1, %2)").arg(repr_of(opt.name), value);
        }
        lines << QString();
    }

    QStringList modes = sorted_keys(bindings_by_mode);
    // removeAll() returns how many it removed, so "normal" moves to the front only if it was
    // there: command, insert, normal becomes normal, command, insert.
    if (modes.removeAll(QStringLiteral("normal")))
        modes.prepend(QStringLiteral("normal"));
    for (const QString &mode : modes) {
        const bool normal = mode == QLatin1String("normal");
        // "normal" is the default of bind() and unbind(), so the argument is written only for
        // other modes, as in mode='insert'.
        const QString mode_arg = normal ? QString() : QStringLiteral(", mode=") + repr_of(mode);
        static const QRegularExpression plain(QStringLiteral("^[\\w-]+$"));
        // A mode name with unusual characters is written in Python's notation, where a line break
        // is escaped and cannot end the comment.
        lines << QStringLiteral("# Bindings for %1 mode")
                     .arg(plain.match(mode).hasMatch() ? mode : repr_of(mode));
        const OrderedMap bindings = OrderedMap::from_variant(bindings_by_mode.value(mode));
        for (const QString &key : sorted_keys(bindings)) {
            const QVariant command = bindings.value(key);
            // A null command stands for a key that is unbound in this mode, which the script has
            // to repeat as config.unbind().
            if (command.isValid())
                lines << QStringLiteral("config.bind(%1, %2%3)").arg(repr_of(key), repr_of(command), mode_arg);
            else
                lines << QStringLiteral("config.unbind(%1%2)").arg(repr_of(key), mode_arg);
        }
        lines << QString();
    }

    if (commented) {
        for (QString &line : lines) {
            if (line.isEmpty())
                continue;
            // Comments get a second "#" and code gets "# ", so "# Type: x" becomes "## Type: x"
            // and "c.a = 1" becomes "# c.a = 1". Removing one level restores the file. It relies
            // on every entry of `lines` being a single line.
            line = line.startsWith(QLatin1Char('#')) ? QLatin1Char('#') + line : QStringLiteral("# ") + line;
        }
    }
    // The last entry is always empty, so the text ends with a line break.
    return lines.join(QLatin1Char('\n'));
}

}  // namespace configpy_detail

}  // namespace tarn::configpy

// Declared extern "C" in the header, so the program can look it up by its plain name after loading
// the module.
const tarn::configpy_backend::Backend *tarnwick_configpy_backend()
{
    namespace d = tarn::configpy::configpy_detail;
    // Filled by position, so the order has to follow the fields of Backend. Being static, it
    // remains valid after the return for as long as the module is loaded.
    static const tarn::configpy_backend::Backend backend{&d::run_script, &d::writer_text, &d::started,
                                                         &d::version};
    return &backend;
}
