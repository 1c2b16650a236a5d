#pragma once

#include "app/args.h"

#include <QString>

#include <optional>

namespace tarn::app {

// Outcome of the Qt version check: a fatal error text, or a warning, or
// nothing.
struct QtVersionCheck
{
    QString fatal;
    QString warning;
};

// Both the Qt version built against and the one running must be at least
// 5.12.0.
QtVersionCheck check_qt_version(const QString &compiled, const QString &runtime);

// Reports an early fatal error and returns the exit status to use: a message
// box titled "tarnwick: Fatal error!" (rich text, `text` inserted at
// %ERROR%), or with --no-err-windows the text on standard error. Plain text
// is escaped; `rich` text is taken as HTML.
int fatal_early_error(const QString &text, const Args &args, bool rich = false);

// The error text for a required component that cannot be used, or empty.
QString check_required_components();

// The early checks, in order: fatal-signal traceback writer, logging, Qt
// version, SSL support, QtWebEngine preparation. Returns an exit status when
// the program must stop.
std::optional<int> early_init(const Args &args);

}  // namespace tarn::app
