// Line editing in the focused text field of the command line or a prompt:
// cursor movement, deletion and yanking back what was deleted.

#include "api/cmdutils.h"
#include "api/hook.h"

#include <QApplication>
#include <QLineEdit>
#include <QString>

#include <functional>

namespace tarn::readlinecommands {

static const api::hook::component readlinecommands_component("readlinecommands");

using api::cmdutils::KeyMode;
using api::cmdutils::Registration;
using api::cmdutils::register_command;

// Each text field remembers the text its last deleting command removed, in
// this dynamic property; it goes away with the field.
const char *const deleted_property = "tarn_readline_deleted";

// Deletes the selected text of `edit` and remembers it as the field's last
// deletion (an empty selection is remembered as an empty deletion).
void kill_selection(QLineEdit &edit)
{
    edit.setProperty(deleted_property, edit.selectedText());
    if (edit.hasSelectedText())
        edit.del();
}

// Selects with `select` (starting from the cursor, without an earlier
// selection), then deletes and remembers the selection. The selection is
// made by moving the cursor, so that a field that keeps its cursor out of a
// part of its text (the command line's prefix) keeps that part too.
void kill_region(QLineEdit &edit, const std::function<void(QLineEdit &)> &select)
{
    edit.deselect();
    select(edit);
    kill_selection(edit);
}

bool is_blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool is_blank_or_slash(QChar c)
{
    return is_blank(c) || c == QLatin1Char('/');
}

// Where a word rubout from `cursor` starts: back over the delimiters right
// before the cursor, then back over the other characters up to the next
// delimiter (or the start of the text).
int rubout_start(const QString &text, int cursor, bool (*is_delimiter)(QChar))
{
    int pos = cursor;
    while (pos > 0 && is_delimiter(text.at(pos - 1)))
        --pos;
    while (pos > 0 && !is_delimiter(text.at(pos - 1)))
        --pos;
    return pos;
}

void rubout(QLineEdit &edit, bool (*is_delimiter)(QChar))
{
    kill_region(edit, [is_delimiter](QLineEdit &field) {
        const int cursor = field.cursorPosition();
        const int start = rubout_start(field.text(), cursor, is_delimiter);
        if (start < cursor)
            field.cursorBackward(true, cursor - start);
    });
}

void yank(QLineEdit &edit)
{
    const QVariant deleted = edit.property(deleted_property);
    if (deleted.isValid())
        edit.insert(deleted.toString());
}

// A line-editing command: runs `action` on the focused text field, if any.
auto readline_command(const char *handler_name, const char *desc,
                      std::function<void(QLineEdit &)> action)
{
    return register_command(
               handler_name,
               [action = std::move(action)](const api::cmdutils::CommandCall &) {
                   if (auto *edit = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
                       action(*edit);
               })
        .desc(QString::fromUtf8(desc))
        .modes({KeyMode::command, KeyMode::prompt});
}

static const Registration rl_backward_char_command(readline_command(
    "rl_backward_char", "Move back a character.",
    [](QLineEdit &edit) { edit.cursorBackward(false); }));

static const Registration rl_forward_char_command(readline_command(
    "rl_forward_char", "Move forward a character.",
    [](QLineEdit &edit) { edit.cursorForward(false); }));

static const Registration rl_backward_word_command(readline_command(
    "rl_backward_word", "Move back to the start of the current or previous word.",
    [](QLineEdit &edit) { edit.cursorWordBackward(false); }));

static const Registration rl_forward_word_command(readline_command(
    "rl_forward_word", "Move forward to the end of the next word.",
    [](QLineEdit &edit) { edit.cursorWordForward(false); }));

static const Registration rl_beginning_of_line_command(readline_command(
    "rl_beginning_of_line", "Move to the start of the line.",
    [](QLineEdit &edit) { edit.home(false); }));

static const Registration rl_end_of_line_command(readline_command(
    "rl_end_of_line", "Move to the end of the line.",
    [](QLineEdit &edit) { edit.end(false); }));

static const Registration rl_unix_line_discard_command(readline_command(
    "rl_unix_line_discard", "Remove chars backward from the cursor to the beginning of the line.",
    [](QLineEdit &edit) { kill_region(edit, [](QLineEdit &field) { field.home(true); }); }));

static const Registration rl_kill_line_command(readline_command(
    "rl_kill_line", "Remove chars from the cursor to the end of the line.",
    [](QLineEdit &edit) { kill_region(edit, [](QLineEdit &field) { field.end(true); }); }));

static const Registration rl_unix_word_rubout_command(readline_command(
    "rl_unix_word_rubout", "Remove chars from the cursor to the beginning of the word.",
    [](QLineEdit &edit) { rubout(edit, &is_blank); }));

static const Registration rl_unix_filename_rubout_command(readline_command(
    "rl_unix_filename_rubout",
    "Remove chars from the cursor to the previous path separator or whitespace.",
    [](QLineEdit &edit) { rubout(edit, &is_blank_or_slash); }));

static const Registration rl_backward_kill_word_command(readline_command(
    "rl_backward_kill_word", "Remove chars from the cursor to the beginning of the word.",
    [](QLineEdit &edit) {
        kill_region(edit, [](QLineEdit &field) { field.cursorWordBackward(true); });
    }));

static const Registration rl_kill_word_command(readline_command(
    "rl_kill_word", "Remove chars from the cursor to the end of the current word.",
    [](QLineEdit &edit) {
        kill_region(edit, [](QLineEdit &field) { field.cursorWordForward(true); });
    }));

static const Registration rl_yank_command(readline_command(
    "rl_yank", "Paste the most recently deleted text.", &yank));

static const Registration rl_delete_char_command(readline_command(
    "rl_delete_char", "Delete the character after the cursor.",
    [](QLineEdit &edit) { edit.del(); }));

static const Registration rl_backward_delete_char_command(readline_command(
    "rl_backward_delete_char", "Delete the character before the cursor.",
    [](QLineEdit &edit) { edit.backspace(); }));

}  // namespace tarn::readlinecommands
