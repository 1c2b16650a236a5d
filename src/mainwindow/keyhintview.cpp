/*
 * Lists, in an overlay label, the bindings that a partly typed key string can still become.
 * update_keyhint drives it: the count is split off, the mode's bindings are filtered by typed
 * keys, blacklist and count, and the survivors become rows of an HTML table. Showing is left to a
 * single-shot timer, so a sequence finished quickly shows nothing. update_geometry is emitted
 * after a refill and again on showing, because the owner has to place the label itself.
 */
#include "mainwindow/keyhintview.h"

#include "commands/command.h"
#include "config/config.h"
#include "config/keyconfig.h"
#include "config/stylesheet.h"
#include "keyinput/keyutils.h"
#include "utils/utils.h"

#include <QRegularExpression>

namespace tarn {

namespace keyhintview_detail {

// A shell-style pattern ("*", "?", "[...]", "[!...]") as an anchored
// regular expression; "*" also matches "/". A "[" without closing bracket
// is an ordinary character.
QRegularExpression glob_regex(const QString &pattern)
{
    QString regex;
    const int size = pattern.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = pattern.at(i);
        if (c == '*') {
            regex += QStringLiteral(".*");
        } else if (c == '?') {
            regex += '.';
        } else if (c == '[') {
            int end = i + 1;
            if (end < size && pattern.at(end) == '!')
                ++end;
            // A "]" directly after "[" or "[!" is a member of the set, so the search for the
            // closing bracket starts behind it: "[]a]" matches "]" or "a".
            if (end < size && pattern.at(end) == ']')
                ++end;
            while (end < size && pattern.at(end) != ']')
                ++end;
            // Only the "[" is consumed here; the characters after it are parsed as usual, so "[a*"
            // becomes "\[a.*".
            if (end >= size) {
                regex += QStringLiteral("\\[");
                continue;
            }
            QString set = pattern.mid(i + 1, end - i - 1);
            // Backslashes are doubled before the "^" case below adds its own, which must stay
            // single. "[!a]" becomes "[^a]", while "[^a]" becomes "[\^a]" and matches a literal
            // "^".
            set.replace('\\', QStringLiteral("\\\\"));
            if (set.startsWith('!'))
                set[0] = '^';
            else if (set.startsWith('^'))
                set.prepend('\\');
            regex += '[' + set + ']';
            i = end;
        } else {
            regex += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(regex),
                              QRegularExpression::DotMatchesEverythingOption);
}

bool blacklisted(const QString &keys, const QStringList &patterns)
{
    for (const QString &pattern : patterns) {
        if (glob_regex(pattern).match(keys).hasMatch())
            return true;
    }
    return false;
}

// Whether the first word of a bound command line names a registered
// command that takes a count.
bool takes_count(const QString &command_line)
{
    const commands::Command *command = commands::find(command_line.section(' ', 0, 0));
    return command && command->takes_count();
}

// The leading decimal digits of a key string (the count) and the rest.
QPair<QString, QString> split_count(const QString &keystring)
{
    // "12gg" gives "12" and "gg"; "12" alone gives an empty rest, which update_keyhint treats as
    // no keys typed.
    int digits = 0;
    while (digits < keystring.size() && keystring.at(digits).isDigit())
        ++digits;
    return {keystring.left(digits), keystring.mid(digits)};
}

}  // namespace keyhintview_detail

KeyHintView::KeyHintView(int win_id, QWidget *parent)
    : QLabel(parent), m_win_id(win_id), m_show_timer(new usertypes::Timer(this, QStringLiteral("keyhint_show")))
{
    setObjectName(QStringLiteral("KeyHintView"));
    setTextFormat(Qt::RichText);
    // The horizontal policy must not be Expanding, or MainWindow::overlay_geometry would stretch
    // the view over the window's width instead of using its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    hide();
    m_show_timer->setSingleShot(true);
    connect(m_show_timer, &QTimer::timeout, this, &QWidget::show);
    stylesheet::set_register(this);
}

bool KeyHintView::is_show_pending() const
{
    return m_show_timer->isActive();
}

void KeyHintView::showEvent(QShowEvent *event)
{
    // The window skips hidden overlays when placing them, so a position requested while the delay
    // ran had no effect and is requested again here.
    QLabel::showEvent(event);
    Q_EMIT update_geometry();
}

void KeyHintView::update_keyhint(usertypes::KeyMode mode, const QString &keystring)
{
    const auto [count, prefix] = keyhintview_detail::split_count(keystring);
    if (prefix.isEmpty()) {
        m_show_timer->stop();
        hide();
        return;
    }

    config::Config &store = config::instance();
    const QStringList blacklist = store.get(QStringLiteral("keyhint.blacklist")).toStringList();
    const keyutils::KeySequence typed = keyutils::KeySequence::parse(prefix);
    QStringList rows;
    const QString row_format = QStringLiteral(
        "<tr><td>%1</td><td style='color: %2'>%3</td><td style='padding-left: 2ex'>%4</td></tr>");
    const QString suffix_color = store.get(QStringLiteral("colors.keyhint.suffix.fg")).toString();
    const auto bindings = config::key_instance().get_bindings_for(usertypes::enum_name(mode));
    for (const auto &[keys, command] : bindings) {
        const QString key_text = keys.to_string();
        if (typed.matches(keys) == QKeySequence::NoMatch ||
            keyhintview_detail::blacklisted(key_text, blacklist))
            continue;
        if (!count.isEmpty() && !keyhintview_detail::takes_count(command))
            continue;
        // All four values go into one arg() call, so a "%1" inside a key or command is not taken
        // for a placeholder. With "g" typed, a binding "gg" shows "g" as the part still to type.
        rows << row_format.arg(html_escape(prefix), suffix_color,
                               html_escape(key_text.mid(prefix.size())), html_escape(command));
    }

    if (rows.isEmpty()) {
        m_show_timer->stop();
        return;
    }
    m_show_timer->setInterval(store.get(QStringLiteral("keyhint.delay")).toLongLong());
    // Starting a running timer begins the delay anew, so each further key postpones the show.
    m_show_timer->start();
    setText(QStringLiteral("<table>%1</table>").arg(rows.join(QString())));
    adjustSize();
    Q_EMIT update_geometry();
}

}  // namespace tarn
