#pragma once

// The status bar at the bottom (or top) of every window: the command line
// or a text field for mode names and persistent texts, followed by the
// widgets statusbar.widgets lists. Its colours follow the window's mode,
// the caret selection state and the window's private flag.

#include "browser/browsertab_companions.h"
#include "utils/usertypes.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QHBoxLayout;
class QStackedLayout;

namespace tarn::browsertab {
class AbstractTab;
}

namespace tarn::statusbar {

class Backforward;
class Command;
class KeyString;
class Percentage;
class Progress;
class TabIndex;
class TextBase;
class UrlText;

// The colour state of a status bar, published as its `color_flags`.
struct ColorFlags
{
    enum class CaretMode { off, on, selection };

    bool prompt = false;
    bool insert = false;
    bool command = false;
    // The window's private flag; never changes.
    bool private_ = false;
    bool passthrough = false;
    CaretMode caret = CaretMode::off;

    // The names of the set flags, in this order: "prompt", "insert",
    // "command", "private", "passthrough", "private-command" (private and
    // command), then "caret" or "caret-selection".
    QStringList to_stringlist() const;
};

class StatusBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QStringList color_flags READ color_flags)

public:
    // Creates the command line and the widgets; the visibility rules run
    // once when control returns to the event loop.
    StatusBar(int win_id, bool is_private, QWidget *parent = nullptr);

    // The style-sheet template: the normal colours, then one rule set per
    // colour flag; a later rule wins when several flags are set.
    static QString stylesheet_template();
    // "-- {NAME} MODE --" for a mode name such as "insert" or "caret line
    // selection"; for "passthrough" followed by " ({keys} to leave)" with
    // the keys bound to mode-leave in passthrough mode.
    static QString mode_text(const QString &mode_name);

    int win_id() const { return m_win_id; }
    const ColorFlags &flags() const { return m_color_flags; }
    QStringList color_flags() const { return m_color_flags.to_stringlist(); }
    // Whether the command line, not the text field, is on top.
    bool is_command_shown() const;

    Command *cmd() const { return m_cmd; }
    TextBase *txt() const { return m_txt; }
    UrlText *url() const { return m_url; }
    Percentage *percentage() const { return m_percentage; }
    Backforward *backforward() const { return m_backforward; }
    TabIndex *tabindex() const { return m_tabindex; }
    KeyString *keystring() const { return m_keystring; }
    Progress *prog() const { return m_prog; }

    // The default width; a line of text plus the top and bottom padding
    // high.
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    // A persistent text in the text field (mode names, hint texts).
    void set_text(const QString &text);
    // Shows or hides the bar: hidden while the current tab is fullscreen,
    // then as statusbar.show says ("in-mode": hidden in normal mode and
    // before the window has a mode manager).
    void maybe_hide();
    void on_mode_entered(tarn::usertypes::KeyMode mode);
    void on_mode_left(tarn::usertypes::KeyMode old_mode, tarn::usertypes::KeyMode new_mode);
    // Passes the new current tab to the widgets, then re-applies the
    // visibility rules.
    void on_tab_changed(tarn::browsertab::AbstractTab *tab);
    void on_caret_selection_toggled(tarn::browsertab::SelectionState state);

private:
    // Fills the widget part of the layout from statusbar.widgets.
    void draw_widgets();
    void apply_padding();
    // Re-applies the style sheet so the property selectors see the flags.
    void apply_color_flags();
    // The flag a mode sets while it is active, or null.
    bool *mode_flag(usertypes::KeyMode mode);
    bool passes_through(usertypes::KeyMode mode) const;
    void show_cmd();
    void hide_cmd();
    browsertab::AbstractTab *current_tab() const;

    int m_win_id;
    ColorFlags m_color_flags;
    QHBoxLayout *m_hbox;
    QStackedLayout *m_stack;
    Command *m_cmd;
    TextBase *m_txt;
    UrlText *m_url;
    Percentage *m_percentage;
    Backforward *m_backforward;
    TabIndex *m_tabindex;
    KeyString *m_keystring;
    Progress *m_prog;
    // The widgets of "text:" entries.
    QList<QPointer<TextBase>> m_text_widgets;
};

}  // namespace tarn::statusbar
