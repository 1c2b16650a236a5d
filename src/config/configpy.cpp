/*
 * Loads the module that embeds Python on first need and passes on to it whatever needs Python:
 * running a script, reporting the version and turning settings into script text. The module
 * exports one entry function that returns a Backend, and the pointer to it is kept for the rest of
 * the process. ConfigPyWriter gathers its entries from the store or the catalogue without Python;
 * only text(), and write() through it, goes to the module.
 */
#include "config/configpy.h"

#include "config/configdata.h"
#include "config/configpy_backend.h"
#include "config/statefile.h"
#include "utils/log.h"
#include "utils/savefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibrary>

#include <algorithm>

namespace tarn::configpy {

namespace configpy_loader {

// The module's file name; it lies beside the program, or one folder up
// (for the tests and benchmarks in folders of their own).
const char *const module_name = "tarnwick_configpy.so";

// Candidates in the order they are tried. For a program at /opt/app/bin/prog, section() drops the
// last part, which gives /opt/app/bin/tarnwick_configpy.so and then /opt/app/tarnwick_configpy.so.
QStringList module_candidates()
{
    // The application object may not exist yet (config.py is read before).
    const QDir program_dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    return {program_dir.filePath(QLatin1String(module_name)),
            QDir::cleanPath(program_dir.filePath(QStringLiteral("../") + QLatin1String(module_name)))};
}

// Returns a reference to the pointer, so that backend() can fill it in while interpreter_started()
// can look at it without causing a load.
const configpy_backend::Backend *&loaded_backend()
{
    static const configpy_backend::Backend *loaded = nullptr;
    return loaded;
}

// Loads the module on first use. Its symbols, and those of the Python
// library it brings, are made global: Python's own extension modules take
// the interpreter's functions from there. Throws ConfigError.
const configpy_backend::Backend &backend()
{
    const configpy_backend::Backend *&loaded = loaded_backend();
    if (loaded)
        return *loaded;
    QElapsedTimer timer;
    timer.start();
    // A failed search leaves the kept pointer null, so the next call searches again.
    QStringList errors;
    for (const QString &path : module_candidates()) {
        if (!QFileInfo::exists(path))
            continue;
        auto *library = new QLibrary(path);  // never unloaded
        // Must come before resolve(), which loads the library implicitly with the hints set by
        // then.
        library->setLoadHints(QLibrary::ExportExternalSymbolsHint);
        using Entry = const configpy_backend::Backend *(*)();
        if (const auto entry = reinterpret_cast<Entry>(library->resolve("tarnwick_configpy_backend"))) {
            loaded = entry();
            TLOG_DEBUG(log::config(), QStringLiteral("Loaded %1 in %2 ms")
                                          .arg(path)
                                          .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1));
            return *loaded;
        }
        // The text has to be taken before the library object is deleted; the loop then tries the
        // next candidate.
        errors << library->errorString();
        delete library;
    }
    // Each existing candidate that fails adds a text, so an empty list means that neither path
    // exists.
    if (errors.isEmpty()) {
        errors << QStringLiteral("%1 not found in %2")
                      .arg(QLatin1String(module_name), module_candidates().join(QStringLiteral(", ")));
    }
    throw configexc::ConfigError(
        QStringLiteral("Failed to load the Python support: %1").arg(errors.join(QStringLiteral("; "))));
}

}  // namespace configpy_loader

void read_config_py(const QString &filename, bool raising, bool warn_autoconfig)
{
    const configpy_backend::Backend *backend = nullptr;
    // Only the loading is inside the try: callers expect ConfigFileErrors, so a ConfigError is
    // converted here, while errors of the script run below pass through unchanged.
    try {
        backend = &configpy_loader::backend();
    } catch (const configexc::ConfigError &e) {
        throw configexc::ConfigFileErrors(
            QFileInfo(filename).fileName(),
            {configexc::ConfigErrorDesc::message(QStringLiteral("Error while starting Python"), e.text())});
    }
    backend->read_config_py(filename, raising, warn_autoconfig);
}

bool interpreter_started()
{
    // Without the module nothing can have started it.
    const configpy_backend::Backend *loaded = configpy_loader::loaded_backend();
    return loaded && loaded->interpreter_started();
}

QString python_version()
{
    try {
        return configpy_loader::backend().python_version();
    } catch (const configexc::ConfigError &e) {
        TLOG_WARNING(log::config(), e.text());
        return QStringLiteral("unknown");
    }
}

// ---------------------------------------------------------------- ConfigPyWriter

ConfigPyWriter::ConfigPyWriter(QVector<Entry> options, OrderedMap bindings, bool commented)
    : m_options(std::move(options)), m_bindings(std::move(bindings)), m_commented(commented)
{
}

QString ConfigPyWriter::text() const
{
    return configpy_loader::backend().writer_text(m_options, m_bindings, m_commented);
}

void ConfigPyWriter::write(const QString &filename) const
{
    // The text is made before the file is opened, so a failure to load the module or build the
    // text leaves the target alone.
    const QString content = text();
    SaveFile file = savefile_open(filename);
    file.write(content);
    file.commit();
}

ConfigPyWriter ConfigPyWriter::from_store(const config::Config &store, bool defaults)
{
    QVector<Entry> options;
    if (defaults) {
        // Sorts pointers into the catalogue instead of copying options. The entries keep these
        // pointers, so the catalogue must outlive the writer.
        QVector<const configdata::Option *> sorted;
        for (const configdata::Option &opt : configdata::data().options())
            sorted << &opt;
        std::sort(sorted.begin(), sorted.end(),
                  [](const configdata::Option *a, const configdata::Option *b) { return a->name < b->name; });
        for (const configdata::Option *opt : sorted)
            options.append(Entry{std::nullopt, opt, opt->default_value});
        return ConfigPyWriter(
            options, OrderedMap::from_variant(store.get_opt(QStringLiteral("bindings.default")).default_value), true);
    }
    // An option without values in the store adds no entry; one with several scopes adds one entry
    // for each.
    for (const configdata::Option &opt : configdata::data().options()) {
        for (const configutils::ScopedValue &scoped : store.values(opt.name))
            options.append(Entry{scoped.pattern(), &opt, scoped.value()});
    }
    return ConfigPyWriter(options, OrderedMap::from_variant(store.get_obj(QStringLiteral("bindings.commands"))),
                          false);
}

}  // namespace tarn::configpy
