#pragma once

// The key hint overlay: while a key sequence is partly typed, it lists the
// bindings of the current mode that the typed keys begin, with the keys
// still to type and the bound command.

#include "utils/usertypes.h"

#include <QLabel>
#include <QString>

namespace tarn {

class KeyHintView : public QLabel
{
    Q_OBJECT

public:
    static inline const QString STYLESHEET = QStringLiteral(
        "QLabel {\n"
        "    font: {{ conf.fonts.keyhint }};\n"
        "    color: {{ conf.colors.keyhint.fg }};\n"
        "    background-color: {{ conf.colors.keyhint.bg }};\n"
        "    padding: 6px;\n"
        "    {% if conf.statusbar.position == 'top' %}\n"
        "        border-bottom-right-radius: {{ conf.keyhint.radius }}px;\n"
        "    {% else %}\n"
        "        border-top-right-radius: {{ conf.keyhint.radius }}px;\n"
        "    {% endif %}\n"
        "}");

    // Hidden until a partly typed sequence has matches.
    explicit KeyHintView(int win_id, QWidget *parent = nullptr);

    int win_id() const { return m_win_id; }

    // Whether the view is waiting for keyhint.delay to pass before it shows.
    bool is_show_pending() const;

public Q_SLOTS:
    // Takes the mode manager's key string (an optional count, then keys):
    // hides the view without keys; otherwise fills it with the bindings of
    // `mode` that the keys begin (not those matching keyhint.blacklist and,
    // after a count, only commands that take one) and shows it after
    // keyhint.delay. Without such bindings a pending show is cancelled.
    void update_keyhint(tarn::usertypes::KeyMode mode, const QString &keystring);

Q_SIGNALS:
    // The view's size changed or it was shown: the window positions it.
    void update_geometry();

protected:
    void showEvent(QShowEvent *event) override;

private:
    int m_win_id;
    usertypes::Timer *m_show_timer;
};

}  // namespace tarn
