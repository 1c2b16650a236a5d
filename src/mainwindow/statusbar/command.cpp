/*
 * Implements the command line widget: it presets, edits, browses and accepts prefixed text, and
 * hands the result on through signals instead of running commands or searches itself. The
 * registrations at the top find the window's instance and forward to its methods. Presetting goes
 * through set_cmd_text(), which sets prompt and text before it enters command mode; accepting
 * copies the text, emits got_search or got_cmd and, unless rapid, leaves command mode.
 * on_mode_left() clears the line, so anything that needs the text must have read it by then. The
 * validator's prompt is shared by the edit check and the cursor handling.
 */
#include "mainwindow/statusbar/command.h"

#include "commands/cmdexc.h"
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "misc/cmdhistory.h"
#include "misc/lineparser.h"
#include "utils/clipboard.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"

#include <QKeyEvent>
#include <QSizePolicy>
#include <QValidator>

namespace tarn::statusbar {

namespace statusbar_command_detail {

using commands::ArgType;
using commands::CommandCall;
using usertypes::CommandValue;
using usertypes::KeyMode;

// Accepts a text only while it starts with the prompt.
class PromptValidator : public QValidator
{
public:
    using QValidator::QValidator;

    const QString &prompt() const { return m_prompt; }
    void set_prompt(const QString &prompt) { m_prompt = prompt; }

    // Returning Invalid makes QLineEdit undo a user's edit: with the prompt ":", ":open" passes
    // and "open" is refused. A setText() call is not held back by this, which is why set_text()
    // checks its argument itself.
    State validate(QString &input, int & /*pos*/) const override
    {
        return input.startsWith(m_prompt) ? Acceptable : Invalid;
    }

private:
    // Follows the first character of the last non-empty text given to set_text(); clearing the
    // line keeps the old prompt.
    QString m_prompt;
};

// The commands find their instance under the same name that register_in_window() uses, so both
// must take it from here. The function-local static is built on first use, in time for the
// registrations below, which run during static initialisation.
const QString &registry_name()
{
    static const QString name = QStringLiteral("status-command");
    return name;
}

// Turns a missing or wrongly typed receiver into a ProgrammingError that names the command, so the
// lambdas below can use the reference without a check of their own.
Command &receiver(const CommandCall &call)
{
    auto *command = call.receiver_as<Command>();
    if (!command)
        throw ProgrammingError(
            QStringLiteral("%1 called without a command line").arg(call.command().name()));
    return *command;
}

bool starts_with_prefix(const QString &text)
{
    return !text.isEmpty() && Command::STARTCHARS.contains(text.at(0));
}

commands::ArgInfo count_info()
{
    commands::ArgInfo info;
    info.value = CommandValue::count;
    return info;
}

const commands::Registration set_cmd_text_command(
    commands::declare("set_cmd_text",
                      [](const CommandCall &call) {
                          // An absent count is passed on as nullopt rather than as a number,
                          // because set_cmd_text_command() tests for its presence.
                          receiver(call).set_cmd_text_command(
                              call.text("text"),
                              call.has("count") ? std::optional<int>(call.integer("count"))
                                                : std::nullopt,
                              call.flag("space"), call.flag("append"), call.flag("run_on_count"));
                      })
        .desc("Preset the command line with some text.")
        .window_instance(registry_name())
        .maxsplit(0)
        .pos("text", ArgType::text(),
             "The text to preset, starting with ':', '/' or '?'. The rest of the line is taken "
             "as it is.")
        // No count unless one is given: a null default.
        .param({QStringLiteral("count"), commands::ParamKind::Positional, std::nullopt, QVariant(),
                true, QStringLiteral("The count given to the command.")})
        .arg_info(QStringLiteral("count"), count_info())
        .flag("space", ArgType::boolean(), false, "Add a space to the end of the text.")
        .flag("append", ArgType::boolean(), false, "Append the text to the current text.")
        .flag("run_on_count", ArgType::boolean(), false,
              "With a count, run the text with that count instead of presetting it."));

const commands::Registration command_history_prev_command(
    commands::declare("command_history_prev",
                      [](const CommandCall &call) { receiver(call).command_history_prev(); })
        .desc("Go back in the command-line history.")
        .window_instance(registry_name())
        .modes({KeyMode::command}));

const commands::Registration command_history_next_command(
    commands::declare("command_history_next",
                      [](const CommandCall &call) { receiver(call).command_history_next(); })
        .desc("Go forward in the command-line history.")
        .window_instance(registry_name())
        .modes({KeyMode::command}));

const commands::Registration command_accept_command(
    commands::declare("command_accept",
                      [](const CommandCall &call) { receiver(call).command_accept(call.flag("rapid")); })
        .desc("Run the command (or search) typed in the command line.")
        .window_instance(registry_name())
        .modes({KeyMode::command})
        .flag("rapid", ArgType::boolean(), false,
              "Keep the command line open with its text, to run it again."));

const commands::Registration edit_command_command(
    commands::declare("edit_command",
                      [](const CommandCall &call) { receiver(call).edit_command(call.flag("run")); })
        .desc("Edit the text of the command line in the external editor.")
        .window_instance(registry_name())
        .flag("run", ArgType::boolean(), false, "Run the edited command once the editor is closed."));

}  // namespace statusbar_command_detail

Command::Command(int win_id, bool is_private, QWidget *parent)
    : QLineEdit(parent),
      m_win_id(win_id),
      m_validator(new statusbar_command_detail::PromptValidator(this))
{
    setObjectName(QStringLiteral("status-command-%1").arg(win_id));
    // A null pointer here means a private window or a shared history that was not set up; both get
    // a list of their own, but only the second case is logged.
    LimitLineParser *shared = is_private ? nullptr : cmdhistory::shared_history();
    if (shared) {
        m_history = new cmdhistory::History(*shared, this);
    } else {
        if (!is_private)
            TLOG_DEBUG(log::misc(), QStringLiteral("No shared command history; window %1 keeps "
                                                   "its commands to itself")
                                        .arg(win_id));
        m_history = new cmdhistory::History(QStringList(), this);
    }

    setValidator(m_validator);
    setStyleSheet(QStringLiteral(
        "QLineEdit { border: 0px; padding-left: 1px; background-color: transparent; }"));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Ignored);

    // textEdited fires for a user's edits but not for setText(), so stepping through the history
    // does not end the browsing it belongs to. With textChanged the first step would.
    connect(this, &QLineEdit::textEdited, m_history, &cmdhistory::History::stop);
    connect(this, &QLineEdit::cursorPositionChanged, this, &Command::on_cursor_position_changed);
    connect(this, &QLineEdit::cursorPositionChanged, this, &Command::update_completion);
    connect(this, &QLineEdit::textChanged, this, &Command::on_text_changed);

    // Comes last, so that the object is completely wired before others can look it up.
    register_in_window();
}

void Command::register_in_window()
{
    if (!objreg::window_registry().contains(objreg::window_key(m_win_id)))
        return;
    objreg::Options options = objreg::Options::in_window(m_win_id);
    options.update = true;
    objreg::register_object(statusbar_command_detail::registry_name(), this, options);
}

QString Command::prefix() const
{
    const QString current = text();
    return statusbar_command_detail::starts_with_prefix(current) ? current.left(1) : QString();
}

void Command::set_text(const QString &text)
{
    if (!text.isEmpty()) {
        if (!statusbar_command_detail::starts_with_prefix(text))
            throw ProgrammingError(
                QStringLiteral("set_text got called with invalid text '%1'!").arg(text));
        // Set before the text, since setText() validates against the prompt and moves the cursor,
        // whose handler reads the prompt length.
        m_validator->set_prompt(text.left(1));
    }
    setText(text);
}

void Command::set_cmd_text(const QString &text)
{
    set_text(text);
    TLOG_DEBUG(log::modes(), QStringLiteral("Setting command text, focusing %1").arg(objectName()));
    modeman::enter(m_win_id, usertypes::KeyMode::command, QStringLiteral("cmd focus"));
    setFocus();
    Q_EMIT show_cmd();
}

void Command::set_cmd_text_command(QString text, std::optional<int> count, bool space,
                                   bool append, bool run_on_count)
{
    // The space joins the new text before appending: ":open" with " -t", append and space becomes
    // ":open -t ".
    if (space)
        text += QLatin1Char(' ');
    if (append) {
        if (this->text().isEmpty())
            throw commands::CommandError(QStringLiteral("No current text!"));
        text = this->text() + text;
    }
    // Checked after appending, so an appended piece needs no prefix of its own. Catching it here
    // gives the user a CommandError instead of the ProgrammingError from set_text().
    if (!statusbar_command_detail::starts_with_prefix(text))
        throw commands::CommandError(QStringLiteral("Invalid command text '%1'.").arg(text));
    if (run_on_count && count)
        Q_EMIT got_cmd(text, *count);
    else
        set_cmd_text(text);
}

void Command::command_history_prev()
{
    QString item;
    try {
        // The first step hands the typed text to the history as the starting point; later steps go
        // on from the current item. Running out of items leaves the line as it is.
        item = m_history->is_browsing() ? m_history->previtem()
                                        : m_history->start(text().trimmed());
    } catch (const cmdhistory::HistoryEmptyError &) {
        return;
    } catch (const cmdhistory::HistoryEndReachedError &) {
        return;
    }
    if (!item.isEmpty())
        set_cmd_text(item);
}

void Command::command_history_next()
{
    if (!m_history->is_browsing())
        return;
    QString item;
    try {
        item = m_history->nextitem();
    } catch (const cmdhistory::HistoryEndReachedError &) {
        return;
    }
    if (!item.isEmpty())
        set_cmd_text(item);
}

// Serves both accepting and incremental search, and reads the live text, so it must run before the
// line is cleared. "?foo" emits got_search("foo", true).
bool Command::handle_search()
{
    const QString current_prefix = prefix();
    if (current_prefix != QLatin1String("/") && current_prefix != QLatin1String("?"))
        return false;
    Q_EMIT got_search(text().mid(1), current_prefix == QLatin1String("?"));
    return true;
}

void Command::command_accept(bool rapid)
{
    // Copied because leaving command mode can clear the line through on_mode_left() before got_cmd
    // is emitted.
    const QString current = text();
    const bool was_search = handle_search();
    // A command typed with a space after the colon stays out of the history,
    // and so does a secret one.
    const bool command = prefix() == QLatin1String(":");
    // Both exceptions apply to commands alone: ": open" is not recorded, while the search "/ open"
    // is.
    if (!(command && current.midRef(1).startsWith(QLatin1Char(' '))) &&
        !(command && commands::is_secret_line(current.mid(1))))
        m_history->append(current);
    // Left before got_cmd goes out, so the command does not start in command mode and may enter a
    // mode itself.
    if (!rapid)
        modeman::leave(m_win_id, usertypes::KeyMode::command, QStringLiteral("cmd accept"));
    if (!was_search)
        Q_EMIT got_cmd(current.mid(1));
}

void Command::edit_command(bool /*run*/)
{
    throw commands::CommandError(QStringLiteral("The external editor is not available yet"));
}

void Command::on_editor_text(const QString &text, bool run)
{
    // Tested up front because set_text() would throw a ProgrammingError for what is a user's
    // mistake here.
    if (!statusbar_command_detail::starts_with_prefix(text)) {
        message::error(QStringLiteral("command must start with one of %1").arg(STARTCHARS));
        return;
    }
    set_cmd_text(text);
    if (run)
        command_accept();
}

void Command::on_mode_left(usertypes::KeyMode mode)
{
    if (mode != usertypes::KeyMode::command)
        return;
    // The textChanged this causes starts no search, as an empty text has no prefix. It does not
    // end history browsing either, hence the explicit stop().
    setText(QString());
    m_history->stop();
    Q_EMIT hide_cmd();
    Q_EMIT clear_completion_selection();
    Q_EMIT hide_completion();
}

void Command::on_cursor_position_changed(int /*old_position*/, int new_position)
{
    // Pushes the cursor back behind the prompt: Home with the prompt ":" gives position 0, so it
    // moves forward by 1 - 0. Passing hasSelectedText() extends an existing selection instead of
    // dropping it.
    const int prompt_length = m_validator->prompt().size();
    if (new_position < prompt_length)
        cursorForward(hasSelectedText(), prompt_length - new_position);
}

void Command::on_text_changed()
{
    Q_EMIT update_completion();
    // sizeHint() depends on the text, so the layout has to be told to ask for it again.
    updateGeometry();
    if (config::cache()[QStringLiteral("search.incremental")].toBool())
        handle_search();
}

void Command::insert_selection(QKeyEvent *event)
{
    try {
        const QString selection = get_clipboard(true, true);
        // Accepted only once the clipboard was read; after a ClipboardError the event is ignored.
        // insert() still validates the result.
        event->accept();
        insert(selection);
    } catch (const ClipboardError &) {
        event->ignore();
    }
}

void Command::keyPressEvent(QKeyEvent *event)
{
    const QString current = text();
    // The validator would refuse to delete the lone prefix, so Backspace leaves command mode here
    // instead.
    if (event->key() == Qt::Key_Backspace && current.size() == 1 &&
        statusbar_command_detail::starts_with_prefix(current)) {
        event->accept();
        modeman::leave(m_win_id, usertypes::KeyMode::command, QStringLiteral("prefix deleted"));
        return;
    }
    // Ignored without reaching QLineEdit, which would handle Return itself; accepting is the job
    // of command_accept().
    if (event->key() == Qt::Key_Return) {
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier) {
        insert_selection(event);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

QSize Command::sizeHint() const
{
    // A sample character keeps the width above zero while the line is empty.
    const QString shown = text().isEmpty() ? QStringLiteral("x") : text();
    return QSize(fontMetrics().horizontalAdvance(shown), QLineEdit::sizeHint().height());
}

}  // namespace tarn::statusbar
