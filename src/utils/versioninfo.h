#pragma once

#include <QString>

namespace tarn::versioninfo {

// The program's version, e.g. "0.1.0".
QString program_version();

// The version of the web engine's Chromium as its user agent reports it,
// or "unknown". Starts the engine's default profile unless
// `avoid_chromium_init` is set.
QString chromium_version(bool avoid_chromium_init);

// The version report printed by --version: program, Qt, QtWebEngine,
// Chromium and the libraries in use, one item per line.
QString version_report(bool avoid_chromium_init);

}  // namespace tarn::versioninfo
