#pragma once

// The completion functions commands name in their declarations, and what
// they read from parts of the program that register later (quickmarks,
// bookmarks, sessions, processes).

#include "completion/completioninfo.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <optional>

namespace tarn::completion {

// One row per registered command: (prefix + name, description, bindings).
// Debugging commands only with --debug; commands not allowed in normal mode
// only with `include_hidden`; aliases with `include_aliases`.
QVector<QStringList> get_cmd_completions(const CompletionInfo &info, bool include_hidden,
                                         bool include_aliases, const QString &prefix = QString());

// The last visit time in completion.timestamp_format (empty when unset).
QString format_timestamp(const QDateTime &time);

// Where the completion functions find entries that other parts of the
// program keep. Unset until those parts exist.
struct Sources
{
    // (name, URL) of every quickmark, in the manager's order.
    std::function<QVector<QPair<QString, QUrl>>()> quickmarks;
    std::function<void(const QString &name)> delete_quickmark;
    // (URL, title) of every bookmark, in the manager's order.
    std::function<QVector<QPair<QUrl, QString>>()> bookmarks;
    std::function<void(const QString &url)> delete_bookmark;
    // The names of the saved sessions; throws an Error when they cannot be
    // listed.
    std::function<QStringList()> sessions;
    // (category name, rows of (pid, state, description)) of the processes.
    std::function<QVector<QPair<QString, QVector<QStringList>>>()> processes;
};
Sources &sources();

}  // namespace tarn::completion
