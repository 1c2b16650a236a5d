/*
 * Keeps the completion list in step with the command line, in both directions. Edits and cursor
 * moves start a single-shot timer, and when it fires the line is split around the cursor, the
 * completion function for that position is looked up in a global registry, and its model is given
 * to the view. While the words before the cursor stay the same, the model is kept and only its
 * filter pattern changes. A selected item travels back the other way, replacing the word under the
 * cursor.
 */
#include "completion/completer.h"

#include "browser/browsertab.h"
#include "commands/command.h"
#include "commands/parser.h"
#include "completion/completionwidget.h"
#include "config/config.h"
#include "config/keyconfig.h"
#include "mainwindow/statusbar/command.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/log.h"
#include "utils/objreg.h"

#include <QSignalBlocker>
#include <QTimer>

namespace tarn::completion {

namespace completer_detail {

// A local static, because FunctionRegistration objects in other source files may register before
// the globals of this one are initialized.
QHash<QString, CompletionFunction> &functions()
{
    static QHash<QString, CompletionFunction> registered;
    return registered;
}

// Removes any run of either quote character from both ends, so a word whose closing quote is not
// typed yet, such as 'foo, still filters by foo.
QString strip_quotes(QString text)
{
    const auto is_quote = [](QChar c) { return c == QLatin1Char('\'') || c == QLatin1Char('"'); };
    while (!text.isEmpty() && is_quote(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && is_quote(text.back()))
        text.chop(1);
    return text;
}

browsertab::AbstractTab *current_tab(int win_id)
{
    auto *browser = qobject_cast<TabbedBrowser *>(objreg::get(
        QStringLiteral("tabbed-browser"), objreg::Options::in_window(win_id), nullptr));
    return browser ? browser->current_widget() : nullptr;
}

}  // namespace completer_detail

void register_function(const QString &name, CompletionFunction function)
{
    completer_detail::functions().insert(name, std::move(function));
}

// An unknown name gives an empty function, which callers must test before calling.
CompletionFunction function(const QString &name)
{
    return completer_detail::functions().value(name);
}

Completer::Completer(statusbar::Command *cmd, CompletionView *view)
    : QObject(view), m_cmd(cmd), m_view(view), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &Completer::update_completion);
}

// Wraps the text in single quotes and writes each inner single quote as '"'"', that is, close, a
// double-quoted quote, reopen. So it's becomes 'it'"'"'s', and an empty text becomes '' so that it
// still counts as a word.
QString Completer::quote(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("''");
    static const QString special = QStringLiteral(" \"'\t\n\\");
    const bool needs = std::any_of(text.begin(), text.end(),
                                   [](QChar c) { return special.contains(c); });
    if (!needs)
        return text;
    QString inner = text;
    inner.replace(QLatin1String("'"), QLatin1String("'\"'\"'"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// Splits in keep mode, so that the piece lengths add up to positions in the text, and walks the
// pieces until one reaches the cursor. Blanks are trimmed only at the end, once the position is
// settled.
Completer::Division Completer::partition() const
{
    const QString prefix = m_cmd->prefix();
    const QString text = m_cmd->text().mid(prefix.size());
    if (text.trimmed().isEmpty())
        return Division{{}, QString(), {}};

    QStringList parts;
    const int space = text.indexOf(QLatin1Char(' '));
    const QString first = space < 0 ? text : text.left(space);
    try {
        // A known command splits its own arguments, since it may take the rest of the line as one.
        // Other text, or a line that fails to parse, gets the plain shell split.
        parts = commands::find(first) ? commands::CommandParser().parse(text, true).cmdline
                                      : commands::split_args(text, true);
    } catch (const Error &) {
        parts = commands::split_args(text, true);
    }
    parts.removeAll(QString());

    // The cursor counts the prefix, the pieces do not. The clamp covers a cursor that stands
    // inside the prefix.
    int pos = std::clamp(m_cmd->cursorPosition() - int(prefix.size()), 0, int(text.size()));
    int center = -1;
    for (int i = 0; i < parts.size(); ++i) {
        const QString &piece = parts.at(i);
        // With the pieces "open" and " foo" and the cursor at 6, pos goes from 6 to 2, then to -2,
        // so the second piece is the center and the cursor is at 4 - 2 = 2 in it. A cursor right
        // at the end of a piece still belongs to that piece.
        pos -= piece.size();
        if (pos > 0)
            continue;
        const int at = piece.size() + pos;  // the cursor inside the piece
        const bool between_blanks = at > 0 && at < piece.size() && piece.at(at - 1).isSpace() &&
                                    piece.at(at).isSpace();
        const bool after_blank = piece.size() == 1 && piece.at(0).isSpace() && at == 1;
        if (between_blanks || after_blank)
            parts.insert(i, QString());  // a new, empty word
        center = i;
        break;
    }
    // No piece reaches the cursor, so it stands at a new, empty word at the end.
    if (center < 0) {
        parts.append(QString());
        center = parts.size() - 1;
    }

    Division division;
    for (int i = 0; i < center; ++i)
        division.before << parts.at(i).trimmed();
    division.center = parts.at(center).trimmed();
    for (int i = center + 1; i < parts.size(); ++i) {
        if (!parts.at(i).trimmed().isEmpty())
            division.after << parts.at(i).trimmed();
    }
    return division;
}

// Finds the positional argument the cursor is in by counting the words before it, leaving out
// flags. After "--" or on a flag there is no completion.
CompletionFunction Completer::get_new_completion(const QStringList &before, const QString &center)
{
    if (before.contains(QStringLiteral("--")) || center.startsWith(QLatin1Char('-')))
        return {};
    if (before.isEmpty())
        return function(command_function_name());
    const commands::Command *cmd = commands::find(before.first());
    if (!cmd)
        return {};
    int words = 0;
    for (const QString &word : before) {
        if (!word.startsWith(QLatin1Char('-')))
            ++words;
    }
    // The command name is among the counted words, hence the minus one: for "open", "-t", "x"
    // words is 2, and index 1 is the second positional argument.
    const std::optional<commands::ArgInfo> info = cmd->get_pos_arg_info(words - 1);
    if (!info || info->completion.isEmpty())
        return {};
    return function(info->completion);
}

void Completer::schedule_completion_update()
{
    const QString text = m_cmd->text();
    const int pos = m_cmd->cursorPosition();
    const int space = text.indexOf(QLatin1Char(' '));
    const QString rest = space < 0 ? QString() : text.mid(space + 1);
    const int min_chars = config::cache()[QStringLiteral("completion.min_chars")].toInt();
    // Holds back only forward typing: with a minimum of 3, "ab" after the command waits and "abc"
    // goes through, while deleting updates at once. The position compared with is that of the last
    // scheduled update, as this return does not store the new one.
    if (!rest.isEmpty() && rest.size() < min_chars && pos > m_last_cursor_pos) {
        TLOG_DEBUG(log::completion(), QStringLiteral("Ignoring update, fewer than %1 chars").arg(min_chars));
        return;
    }
    if (pos == m_last_cursor_pos && m_last_text && text == *m_last_text) {
        TLOG_DEBUG(log::completion(), QStringLiteral("Ignoring update because there were no changes."));
        return;
    }
    // The first update comes without delay. start() restarts a running timer, so a burst of keys
    // leads to one update after the last of them.
    m_timer->setInterval(
        m_last_text ? config::cache()[QStringLiteral("completion.delay")].toInt() : 0);
    m_timer->start();
    m_last_cursor_pos = pos;
    m_last_text = text;
}

void Completer::update_completion()
{
    namespace d = completer_detail;
    if (m_cmd->prefix() != QLatin1String(":")) {
        // A search: nothing to complete.
        m_view->set_model(nullptr);
        // Forgotten together with the model, so that the next update builds a new one instead of
        // just setting a pattern on an empty view.
        m_last_before_cursor.reset();
        return;
    }
    const Division division = partition();
    const QString pattern = d::strip_quotes(division.center);
    const CompletionFunction func = get_new_completion(division.before, division.center);
    if (!func) {
        TLOG_DEBUG(log::completion(), QStringLiteral("Clearing completion"));
        m_view->set_model(nullptr);
        m_last_before_cursor.reset();
        return;
    }
    if (m_last_before_cursor && *m_last_before_cursor == division.before) {
        m_view->set_pattern(pattern);
        return;
    }
    m_last_before_cursor = division.before;

    // The function gets neither the command name at index 0 nor flags.
    QStringList args;
    for (int i = 1; i < division.before.size(); ++i) {
        if (!division.before.at(i).startsWith(QLatin1Char('-')))
            args << division.before.at(i);
    }
    CompletionInfo info;
    info.config = &config::instance();
    info.keyconf = &config::key_instance();
    info.win_id = m_view->win_id();
    info.cur_tab = d::current_tab(m_view->win_id());
    CompletionModel *model = func(args, info);
    m_view->set_model(model);
    m_view->set_pattern(pattern);
}

// Rebuilds the line from the words before the cursor, the selected text and the words after it.
// Runs of blanks between words shrink to one space in the process.
void Completer::on_selection_changed(const QString &text)
{
    const Division division = partition();
    std::optional<int> maxsplit;
    if (!division.before.isEmpty()) {
        if (const commands::Command *cmd = commands::find(division.before.first()))
            maxsplit = cmd->maxsplit();
    }
    // With a maxsplit the last argument takes the rest of the line as it is, so quotes would end
    // up in its value.
    const QString word = maxsplit ? text : quote(text);
    const CompletionModel *model = m_view->completion_model();
    // The only match is accepted outright and the cursor moves on to the next word, but not in the
    // argument that takes the rest of the line: with a maxsplit of 1, one word before the cursor
    // allows it and two do not.
    const bool immediate = model && model->count() == 1 &&
                           config::cache()[QStringLiteral("completion.quick")].toBool() &&
                           (!maxsplit || division.before.size() <= *maxsplit);

    const QString prefix = m_cmd->prefix();
    QString new_text = prefix + (division.before + QStringList{word}).join(QLatin1Char(' '));
    // One further when immediate, which puts the cursor behind the space that both branches below
    // add in that case.
    const int cursor = new_text.size() + (immediate ? 1 : 0);
    if (!division.after.isEmpty())
        new_text += QLatin1Char(' ') + division.after.join(QLatin1Char(' '));
    else if (immediate)
        new_text += QLatin1Char(' ');

    TLOG_DEBUG(log::completion(), QStringLiteral("Inserting completion: '%1'").arg(new_text));
    if (immediate) {
        // Signals stay on here, so the change can start completion for the next word.
        m_cmd->setText(new_text);
        m_cmd->setCursorPosition(cursor);
    } else {
        // Writing it triggers no update: the list stays as it is.
        const QSignalBlocker blocker(m_cmd);
        m_cmd->setText(new_text);
        m_cmd->setCursorPosition(cursor);
    }
    // The blocker's scope has ended, so show_cmd does reach its receivers.
    m_cmd->setFocus();
    Q_EMIT m_cmd->show_cmd();
}

}  // namespace tarn::completion
