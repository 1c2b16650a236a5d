#pragma once

#include <QString>

#include <optional>

namespace tarn::standarddir {

// The command-line options that decide the locations.
struct Options
{
    QString basedir;    // empty: the platform's standard locations
    QString config_py;  // empty: config.py in the configuration directory
};

enum class Platform { Linux, Windows, MacOS, Haiku };

// Computes and creates every location (configuration, data, cache, runtime;
// the download location is not created) and tags the cache directory.
// Throws FileError when a directory cannot be created.
void init(const std::optional<Options> &options);

// For tests: compute the locations as on `platform` (path rules only; the
// platform's QStandardPaths answers stay those of this machine).
void init_for_platform(const std::optional<Options> &options, Platform platform);

QString config(bool auto_config = false);
QString config_py();
QString data(bool system = false);
QString cache();
QString download();
QString runtime();

// Removes what init() made for this process alone: a runtime directory
// created because the wanted one was not private. Called at exit.
void cleanup();

// The name used in paths.
inline constexpr const char *app_name = "tarnwick";

}  // namespace tarn::standarddir
