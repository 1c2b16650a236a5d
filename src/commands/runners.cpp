/*
 * Runs a command line for one window: the whole text is parsed first, then the commands of the
 * chain are run in order, each with its placeholders filled in unless it opts out. Placeholder
 * values come from the window's current tab, looked up in the object registry, or from the
 * clipboard. Afterwards the line is stored under the input mode it was started in and handed to
 * the macro recorder, unless a command in it rules that out. The stored lines and the recorder are
 * function-local statics, so runners of different windows share them.
 */
#include "commands/runners.h"

#include "utils/clipboard.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/stacktrace.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace tarn::commands {

namespace runners_detail {

// A name added here also needs a branch in compute(), whose last line answers whatever is left
// over with the URL's query.
const QStringList &variable_names()
{
    static const QStringList names = {
        QStringLiteral("url"),          QStringLiteral("url:pretty"),
        QStringLiteral("url:domain"),   QStringLiteral("url:auth"),
        QStringLiteral("url:scheme"),   QStringLiteral("url:username"),
        QStringLiteral("url:password"), QStringLiteral("url:host"),
        QStringLiteral("url:port"),     QStringLiteral("url:path"),
        QStringLiteral("url:query"),    QStringLiteral("title"),
        QStringLiteral("clipboard"),    QStringLiteral("primary"),
    };
    return names;
}

const QRegularExpression &variable_pattern()
{
    // The doubled form fills group 1 and the single form group 2, so the caller tells them apart
    // by which group is set. Listing "url" before "url:port" does no harm: a closing brace must
    // follow the name, so for "{url:port}" the regex backtracks from "url" to the longer name.
    static const QRegularExpression pattern = [] {
        QStringList alternatives;
        for (const QString &name : variable_names())
            alternatives << QRegularExpression::escape(name);
        const QString names = alternatives.join('|');
        return QRegularExpression(QStringLiteral("\\{\\{(%1)\\}\\}|\\{(%1)\\}").arg(names));
    }();
    return pattern;
}

// An Error from the registry, an object of another type and a browser without a tab all leave the
// pointer null, so they end in the same CommandError and the returned reference is never null.
objreg::TabInterface &current_tab(int win_id)
{
    objreg::TabInterface *tab = nullptr;
    try {
        auto *browser = dynamic_cast<objreg::TabbedBrowserInterface *>(
            objreg::get(QStringLiteral("tabbed-browser"), objreg::Options::in_window(win_id)));
        tab = browser ? browser->current_tab() : nullptr;
    } catch (const Error &) {
    }
    if (!tab)
        throw CommandError(QStringLiteral("No current tab!"));
    return *tab;
}

QUrl current_url(int win_id)
{
    const QUrl url = current_tab(win_id).url();
    if (!url.isValid()) {
        QString text = QStringLiteral("Current URL is invalid");
        if (!url.errorString().isEmpty())
            text += QStringLiteral(" (%1)").arg(url.errorString());
        throw CommandError(text + '!');
    }
    return url;
}

// Turns a clipboard failure into a CommandError, the type replace_variables() announces to its
// callers.
QString clipboard_text(bool selection)
{
    try {
        return get_clipboard(selection);
    } catch (const ClipboardError &e) {
        throw CommandError(e.text());
    }
}

QString compute(int win_id, const QString &name)
{
    if (name == QLatin1String("title"))
        return current_tab(win_id).title();
    if (name == QLatin1String("clipboard"))
        return clipboard_text(false);
    if (name == QLatin1String("primary"))
        return clipboard_text(true);
    // Fetched only after the title and clipboard names are dealt with, so those also work on a tab
    // whose URL is invalid.
    const QUrl url = current_url(win_id);
    if (name == QLatin1String("url"))
        return url.toString(QUrl::RemovePassword | QUrl::FullyEncoded);
    if (name == QLatin1String("url:pretty"))
        return url.toString(QUrl::RemovePassword | QUrl::DecodeReserved);
    if (name == QLatin1String("url:domain")) {
        // port() is -1 when the URL names no port. Host "h" with port 8080 ends in "h:8080", and
        // without a port it ends in "h".
        QString domain = url.scheme() + QStringLiteral("://") + url.host();
        if (url.port() != -1)
            domain += ':' + QString::number(url.port());
        return domain;
    }
    if (name == QLatin1String("url:auth"))
        return url.userName().isEmpty()
                   ? QString()
                   : QStringLiteral("%1:%2@").arg(url.userName(), url.password());
    if (name == QLatin1String("url:scheme"))
        return url.scheme();
    if (name == QLatin1String("url:username"))
        return url.userName();
    if (name == QLatin1String("url:password"))
        return url.password();
    if (name == QLatin1String("url:host"))
        return url.host();
    if (name == QLatin1String("url:port"))
        return url.port() == -1 ? QString() : QString::number(url.port());
    if (name == QLatin1String("url:path"))
        return url.path();
    return url.query();  // url:query
}

}  // namespace runners_detail

// Copies the text between matches and puts a value in place of each match. For "a{title}b" with
// the title "T" the match spans 1 to 8: "a" is copied, "T" added, and the rest from 8 on gives
// "aTb". Inserted values are not scanned again, so a title that contains "{url}" stays as it is.
QStringList replace_variables(int win_id, const QStringList &args)
{
    QHash<QString, QString> values;
    QStringList result;
    for (const QString &arg : args) {
        QString replaced;
        int last = 0;
        auto it = runners_detail::variable_pattern().globalMatch(arg);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            replaced += arg.midRef(last, match.capturedStart() - last);
            // Group 1 is set only for the doubled form, which loses one pair of braces and needs
            // no value, so it works without a tab too.
            if (!match.captured(1).isEmpty()) {
                replaced += '{' + match.captured(1) + '}';
            } else {
                const QString name = match.captured(2);
                if (!values.contains(name))
                    values.insert(name, runners_detail::compute(win_id, name));
                replaced += values.value(name);
            }
            last = match.capturedEnd();
        }
        replaced += arg.midRef(last);
        result << replaced;
    }
    return result;
}

QHash<usertypes::KeyMode, LastCommand> &last_command()
{
    static QHash<usertypes::KeyMode, LastCommand> memory;
    return memory;
}

std::function<void(const QString &, std::optional<int>)> &macro_recorder()
{
    static std::function<void(const QString &, std::optional<int>)> recorder;
    return recorder;
}

// Only parses, runs nothing. The answer holds for this moment, so ask right before the line would
// be stored.
bool is_secret_line(const QString &text)
{
    try {
        const QVector<ParseResult> results = CommandParser(true).parse_all(text);
        return std::any_of(results.cbegin(), results.cend(),
                           [](const ParseResult &result) { return result.cmd->is_secret(); });
    } catch (const CommandBaseError &) {
        return false;
    }
}

CommandRunner::CommandRunner(int win_id, bool partial_match, QObject *parent)
    : QObject(parent), m_win_id(win_id), m_parser(partial_match)
{
}

void CommandRunner::run(const QString &text, std::optional<int> count, bool safely)
{
    const Environment &env = environment();
    // Read before anything runs, because a command may switch the mode and the line belongs to the
    // mode it was entered in.
    const usertypes::KeyMode mode =
        env.current_mode ? env.current_mode(m_win_id) : usertypes::KeyMode::normal;

    QVector<ParseResult> results;
    try {
        results = m_parser.parse_all(text);
    } catch (const CommandBaseError &e) {
        if (!safely)
            throw;
        message::error(e.text());
        return;
    }

    // Collected over the whole chain before the first command runs: one secret command makes the
    // entire line secret, and is_secret() might answer differently once commands have changed the
    // state it depends on.
    bool repeat = false;
    bool macro_command = false;
    bool secret = false;
    for (const ParseResult &result : results) {
        const QString &name = result.cmd->name();
        secret = secret || result.cmd->is_secret();
        repeat = repeat || name == QLatin1String("repeat-command");
        macro_command = macro_command || name == QLatin1String("macro-record") ||
                        name == QLatin1String("macro-run") ||
                        name == QLatin1String("set-cmd-text");
    }

    // Remember the line even when a command of it fails.
    auto remember = [&] {
        if (secret)
            return;
        // Storing a line with repeat-command would overwrite the very line it is meant to repeat.
        if (!repeat)
            last_command().insert(mode, {text, count});
        if (mode == usertypes::KeyMode::normal && !macro_command && macro_recorder())
            macro_recorder()(text, count);
    };

    for (const ParseResult &result : results) {
        try {
            // Filled in right before each command, so a later command of the chain sees the tab
            // and clipboard as the earlier ones left them.
            const QStringList args = result.cmd->no_replace_variables()
                                         ? result.args
                                         : replace_variables(m_win_id, result.args);
            result.cmd->run(m_win_id, args, count);
        } catch (const CommandBaseError &e) {
            if (!safely) {
                // Must come before the rethrow, which skips the call after the loop.
                remember();
                throw;
            }
            message::error(e.text(), current_stack());
        }
    }
    remember();
}

}  // namespace tarn::commands
