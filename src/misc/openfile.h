#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarn {

// Starts `program` with `args` detached from the program, under a label for
// logs and messages ("open-file"). The external-process runner installs one;
// without it QProcess::startDetached is used.
using DetachedProcessStarter =
    std::function<void(const QString &program, const QStringList &args, const QString &label)>;
void set_detached_process_starter(DetachedProcessStarter starter);

// The configured download dispatcher (the `downloads.open_dispatcher` option),
// empty when unset. The configuration installs the reader; without one there
// is no dispatcher.
using OpenDispatcherReader = std::function<QString()>;
void set_open_dispatcher_reader(OpenDispatcherReader reader);

// Whether the program runs inside a Flatpak sandbox.
bool is_flatpak();

// Opens a (downloaded) file: with the given command line, else with the
// configured dispatcher, else with the system's default application. The
// command line is split like a shell would; every "{}" in its arguments
// becomes the file name, and the file name is appended when the command line
// holds no "{}". Inside a sandbox, a given command line is refused (Error
// "Cannot spawn download dispatcher from sandbox") and a configured one is
// ignored with a warning. A command line that does not split throws
// ValueError; a process that cannot start throws Error.
void open_file(const QString &filename, const std::optional<QString> &cmdline = std::nullopt);

// The same with the sandbox state given.
void open_file(const QString &filename, const std::optional<QString> &cmdline, bool sandboxed);

}  // namespace tarn
