#pragma once

// Watches the command line and keeps the completion list in step with it:
// finds the word under the cursor, picks the completion function of the
// argument it is, and writes a selected item back into the command line.

#include "completion/completioninfo.h"

#include <QObject>
#include <QStringList>

#include <optional>

class QTimer;

namespace tarn {
namespace statusbar {
class Command;
}
}  // namespace tarn

namespace tarn::completion {

class CompletionView;

class Completer : public QObject
{
    Q_OBJECT

public:
    // The words of the command line around the cursor.
    struct Division
    {
        QStringList before;
        QString center;
        QStringList after;
    };

    // A child of the view, bound to the window's command line.
    Completer(statusbar::Command *cmd, CompletionView *view);

    Division partition() const;
    // The function for the word `center` after the words `before`; empty
    // when nothing is completed there.
    static CompletionFunction get_new_completion(const QStringList &before, const QString &center);
    // The text inserted for a selected item where no argument takes the
    // rest of the line: quoted when it holds spaces, quotes or backslashes.
    static QString quote(const QString &text);

public Q_SLOTS:
    // On every text change and cursor move of the command line.
    void schedule_completion_update();
    // An item was selected in the list: its text replaces the word under
    // the cursor.
    void on_selection_changed(const QString &text);

private:
    void update_completion();

    statusbar::Command *m_cmd;
    CompletionView *m_view;
    QTimer *m_timer;
    int m_last_cursor_pos = -1;
    std::optional<QString> m_last_text;
    std::optional<QStringList> m_last_before_cursor;
};

}  // namespace tarn::completion
