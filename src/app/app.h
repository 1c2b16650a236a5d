#pragma once

#include "app/args.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tarn::app {

// The program's entry: parses the command line, runs the early checks and
// the start-up sequence; returns the process exit status.
int main(int argc, char **argv);

// The start-up sequence after the early checks; returns the status of the
// Qt main loop (or the status of an early exit).
int run(Args args, const char *argv0);

// How positional arguments reach the pieces that carry them out. Each
// handler is installed by the subsystem that provides it (commands, URL
// interpretation, windows and tabs); until then the argument is reported
// as not supported.
struct PosArgHandlers
{
    // Runs a command line (without the leading ':') in the given window.
    std::function<void(int win_id, const QString &command)> run_command;
    // Chooses (or creates) the window for a target; returns its id.
    std::function<int(const QString &target, bool via_ipc)> get_window;
    // Opens `text` (interpreted as a URL relative to `cwd`) with a target;
    // returns the id of the window used. Throws Error for an invalid URL.
    std::function<int(const QString &text, const QString &cwd, const QString &target,
                      bool via_ipc)>
        open_url_text;
    // The new_instance_open_target setting.
    std::function<QString()> default_target;
};

PosArgHandlers &pos_arg_handlers();

// The end of the start-up: the first window, the positional arguments of
// `args` and the start pages of every window without a tab. The first
// window is shown (unless --nowindow) before the first command of the
// arguments runs, else once its tabs are open.
void process_args(const Args &args);

// Processes positional arguments: ":"-commands, URLs and empty strings
// (which separate windows). With `urls_only` every argument is a URL, never
// a command. `before_command`, when given, is called before each command
// runs.
void process_pos_args(const QStringList &arguments, bool via_ipc = false,
                      const QString &cwd = QString(), const QString &target_arg = QString(),
                      bool urls_only = false,
                      const std::function<void()> &before_command = {});

// Opens one URL in a new tab (not related to the current one) of the window
// the target chooses; returns that window's id.
int open_url(const QUrl &url, const std::optional<QString> &target = std::nullopt,
             bool no_raise = false, bool via_ipc = true);

// Opens a URL handed over by the desktop: a tab placed by tabs.background
// in the window that new_instance_open_target chooses (as if it came from
// another instance); returns that window's id.
int open_desktop_url(const QUrl &url);

// Reports an expected fatal error (see the start-up sequence); the caller
// exits afterwards.
void handle_fatal_exc(const std::exception &error, const QString &title, bool no_err_windows,
                      const QString &pre_text = QString(), const QString &post_text = QString());

}  // namespace tarn::app
