#pragma once

// The command line inside the status bar: where commands are typed after
// ":" and page searches after "/" or "?".

#include "utils/usertypes.h"

#include <QLineEdit>
#include <QString>

#include <optional>

namespace tarn::cmdhistory {
class History;
}

namespace tarn::statusbar {

namespace statusbar_command_detail {
class PromptValidator;
}

// The line edit keeps its prefix character (the prompt): an edit that would
// remove it is refused and the cursor never goes in front of it. A
// non-private window's command line records into the shared command history
// (see cmdhistory::init(); without it, into a list of its own), a private
// window's into a list of its own that is never saved.
//
// The command line registers itself as "status-command" in the registry of
// its window when that window exists already; the mode manager's `left`
// signal is to be connected to on_mode_left() by whoever owns both.
class Command : public QLineEdit
{
    Q_OBJECT

public:
    // The prefix characters: commands, forward and backward searches.
    static inline const QString STARTCHARS = QStringLiteral(":/?");

    Command(int win_id, bool is_private, QWidget *parent = nullptr);

    int win_id() const { return m_win_id; }
    cmdhistory::History *history() const { return m_history; }

    // The first character of the text if it is a prefix character, else
    // empty.
    QString prefix() const;

    // Sets the text without entering command mode: an empty text, or one
    // whose first character is a prefix character (which becomes the
    // prompt); any other text is a ProgrammingError. A programmatic change:
    // history browsing goes on.
    void set_text(const QString &text);

    // Presets the text (see set_text()), enters command mode ("cmd focus"),
    // focuses the line edit and emits show_cmd.
    void set_cmd_text(const QString &text);

    // The commands; errors a user causes are commands::CommandError.
    //
    // :set-cmd-text: presets `text` (with a space appended with `space`,
    // after the current text with `append`); with `run_on_count` and a
    // count the text is run with that count instead.
    void set_cmd_text_command(QString text, std::optional<int> count = std::nullopt,
                              bool space = false, bool append = false,
                              bool run_on_count = false);
    // :command-history-prev / :command-history-next.
    void command_history_prev();
    void command_history_next();
    // :command-accept: runs (or searches) the text and records it in the
    // history; without `rapid` command mode is left.
    void command_accept(bool rapid = false);
    // :edit-command: the external editor is not available yet, so this
    // always fails.
    void edit_command(bool run = false);
    // What :edit-command does with the text the editor returns: presets it
    // (and accepts it with `run`); a text without a prefix character is an
    // error message.
    void on_editor_text(const QString &text, bool run);

    QSize sizeHint() const override;

public Q_SLOTS:
    // Clears up after command mode was left.
    void on_mode_left(tarn::usertypes::KeyMode mode);

Q_SIGNALS:
    // Run this command line (without its prefix), optionally with a count.
    void got_cmd(const QString &text);
    void got_cmd(const QString &text, int count);
    // Search the page for `text`; backwards for "?".
    void got_search(const QString &text, bool reverse);
    void clear_completion_selection();
    void hide_completion();
    // The text or the cursor position changed.
    void update_completion();
    // The status bar shows the command line / its text field again.
    void show_cmd();
    void hide_cmd();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void register_in_window();
    // Emits got_search for a search text; whether the text is one.
    bool handle_search();
    void on_cursor_position_changed(int old_position, int new_position);
    void on_text_changed();
    void insert_selection(QKeyEvent *event);

    int m_win_id;
    cmdhistory::History *m_history;
    statusbar_command_detail::PromptValidator *m_validator;
};

}  // namespace tarn::statusbar
