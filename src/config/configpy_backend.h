#pragma once

// The interface of the Python part of config.py support. That part
// (configpy_python.cpp) is built as a module of its own, the only code that
// links the Python library, and is loaded by configpy.cpp the first time a
// script runs or is written: loading the library alone costs about as much
// as a few milliseconds of start-up, which a start without config.py does
// not pay. The module takes everything else (store, key configuration,
// logging) from the program that loads it.

#include "config/configpy.h"

namespace tarn::configpy_backend {

struct Backend
{
    // configpy::read_config_py.
    void (*read_config_py)(const QString &filename, bool raising, bool warn_autoconfig);
    // configpy::ConfigPyWriter::text.
    QString (*writer_text)(const QVector<configpy::ConfigPyWriter::Entry> &options,
                           const OrderedMap &bindings, bool commented);
    bool (*interpreter_started)();
    QString (*python_version)();
};

}  // namespace tarn::configpy_backend

// The module's one entry point.
extern "C" const tarn::configpy_backend::Backend *tarnwick_configpy_backend();
