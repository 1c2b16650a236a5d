/*
 * Keeps one window's status bar in step with its mode, its current tab and the configuration. Mode
 * and caret slots write the text field and change m_color_flags, then re-apply the style sheet,
 * whose rules select on the color_flags property. Tab changes are handed to the child widgets and
 * end in maybe_hide(), which decides visibility from the tab and statusbar.show. The horizontal
 * layout holds the stack of command line and text field at index 0, and draw_widgets() rebuilds
 * everything behind it whenever statusbar.widgets changes.
 */
#include "mainwindow/statusbar/bar.h"

#include "browser/browsertab.h"
#include "config/config.h"
#include "config/configcontainers.h"
#include "config/keyconfig.h"
#include "config/stylesheet.h"
#include "keyinput/basekeyparser.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/statusbar/backforward.h"
#include "mainwindow/statusbar/command.h"
#include "mainwindow/statusbar/keystring.h"
#include "mainwindow/statusbar/percentage.h"
#include "mainwindow/statusbar/progress.h"
#include "mainwindow/statusbar/tabindex.h"
#include "mainwindow/statusbar/textbase.h"
#include "mainwindow/statusbar/url.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/log.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QTimer>

namespace tarn::statusbar {

namespace bar_detail {

// The colour flags in style-sheet order (a later rule wins) with the
// option prefix of their .fg/.bg pair.
struct ColorRule
{
    // Has to be spelled as ColorFlags::to_stringlist() spells it; a name that differs gives a
    // selector that never matches.
    const char *flag;
    const char *options;
};

// The order matters: a private window in command mode sets "private", "command" and
// "private-command" together, and the last entry wins over the other two. Likewise "caret" colours
// override "private" ones.
const ColorRule color_rules[] = {
    {"private", "colors.statusbar.private"},
    {"caret", "colors.statusbar.caret"},
    {"caret-selection", "colors.statusbar.caret.selection"},
    {"prompt", "colors.prompts"},
    {"insert", "colors.statusbar.insert"},
    {"command", "colors.statusbar.command"},
    {"passthrough", "colors.statusbar.passthrough"},
    {"private-command", "colors.statusbar.command.private"},
};

// The bar, its labels and its line edits, with an optional selector
// suffix for the bar.
QString selectors(const QString &bar_suffix)
{
    // The suffix sits on the bar itself, so the labels and line edits inside it follow the bar's
    // flags and need no property of their own.
    const QString bar = QStringLiteral("QWidget#StatusBar") + bar_suffix;
    return QStringLiteral("%1,\n%1 QLabel,\n%1 QLineEdit").arg(bar);
}

QString config_string(const QString &option)
{
    return config::cache()[option].toString();
}

}  // namespace bar_detail

// ---------------------------------------------------------------- ColorFlags

QStringList ColorFlags::to_stringlist() const
{
    QStringList result;
    // "private-command" is derived here from two flags and has no field, so it can't get out of
    // step with them. Only one of the two caret names can appear, since both come from the same
    // enum value.
    const std::pair<bool, const char *> flags[] = {
        {prompt, "prompt"},
        {insert, "insert"},
        {command, "command"},
        {private_, "private"},
        {passthrough, "passthrough"},
        {private_ && command, "private-command"},
        {caret == CaretMode::on, "caret"},
        {caret == CaretMode::selection, "caret-selection"},
    };
    for (const auto &[set, name] : flags) {
        if (set)
            result << QString::fromLatin1(name);
    }
    return result;
}

// ---------------------------------------------------------------- StatusBar

StatusBar::StatusBar(int win_id, bool is_private, QWidget *parent)
    : QWidget(parent),
      m_win_id(win_id),
      m_hbox(new QHBoxLayout(this)),
      m_stack(new QStackedLayout),
      m_cmd(new Command(win_id, is_private, this)),
      m_txt(new TextBase(this)),
      m_url(new UrlText(this)),
      m_percentage(new Percentage(this)),
      m_backforward(new Backforward(this)),
      m_tabindex(new TabIndex(this)),
      m_keystring(new KeyString(this)),
      m_prog(new Progress(this))
{
    setObjectName(QStringLiteral("StatusBar"));
    // A plain QWidget paints a style-sheet background only with this.
    setAttribute(Qt::WA_StyledBackground);
    // In place before the style sheet is registered; no mode or caret slot touches it later.
    m_color_flags.private_ = is_private;

    m_hbox->setSpacing(5);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_cmd);
    m_stack->addWidget(m_txt);
    // The command line was added first and would otherwise be the current page, so the text field
    // is selected explicitly.
    m_stack->setCurrentWidget(m_txt);
    // The stack must be the first item of m_hbox: draw_widgets() clears the layout from index 1 on
    // and relies on this one staying.
    m_hbox->addLayout(m_stack);
    apply_padding();
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    // Child widgets appear together with their parent unless hidden explicitly, so these start
    // hidden and one that statusbar.widgets doesn't list stays out of sight.
    for (QWidget *widget : std::initializer_list<QWidget *>{
             m_url, m_percentage, m_backforward, m_tabindex, m_keystring, m_prog})
        widget->hide();
    draw_widgets();

    connect(m_cmd, &Command::show_cmd, this, &StatusBar::show_cmd);
    connect(m_cmd, &Command::hide_cmd, this, &StatusBar::hide_cmd);
    config::on_change(QStringLiteral("statusbar.padding"), this, [this] { apply_padding(); });
    config::on_change(QStringLiteral("statusbar.widgets"), this, [this] { draw_widgets(); });
    config::on_change(QStringLiteral("statusbar.show"), this, [this] { maybe_hide(); });

    stylesheet::set_register(this, stylesheet_template());
    QTimer::singleShot(0, this, &StatusBar::maybe_hide);
}

QString StatusBar::stylesheet_template()
{
    namespace d = bar_detail;
    QString result = QStringLiteral(
                         "%1 {\n"
                         "    font: {{ conf.fonts.statusbar }};\n"
                         "    color: {{ conf.colors.statusbar.normal.fg }};\n"
                         "    background-color: {{ conf.colors.statusbar.normal.bg }};\n"
                         "}\n")
                         .arg(d::selectors(QString()));
    for (const d::ColorRule &rule : d::color_rules) {
        // The ~= selector tests whether the color_flags list contains the name, so several of
        // these rules can match at once. Both placeholders are filled in one arg() call, which
        // leaves the inserted text unscanned.
        result += QStringLiteral(
                      "%1 {\n"
                      "    color: {{ conf.%2.fg }};\n"
                      "    background-color: {{ conf.%2.bg }};\n"
                      "}\n")
                      .arg(d::selectors(QStringLiteral("[color_flags~=\"%1\"]").arg(rule.flag)),
                           QString::fromLatin1(rule.options));
    }
    return result;
}

QString StatusBar::mode_text(const QString &mode_name)
{
    QString suffix;
    if (mode_name == QLatin1String("passthrough")) {
        // Looks the keys up in the current bindings, so the hint follows the user's configuration.
        // With two keys A and B bound, the text becomes "-- PASSTHROUGH MODE -- (A or B to
        // leave)"; with none bound the suffix stays empty.
        const QStringList keys = config::key_instance()
                                     .get_reverse_bindings_for(mode_name)
                                     .value(QStringLiteral("mode-leave"));
        if (!keys.isEmpty())
            suffix = QStringLiteral(" (%1 to leave)").arg(keys.join(QStringLiteral(" or ")));
    }
    return QStringLiteral("-- %1 MODE --%2").arg(mode_name.toUpper(), suffix);
}

bool StatusBar::is_command_shown() const
{
    return m_stack->currentWidget() == m_cmd;
}

QSize StatusBar::minimumSizeHint() const
{
    const auto padding = config::cache()[QStringLiteral("statusbar.padding")]
                             .value<configtypes::PaddingValues>();
    // The vertical padding is added here because apply_padding() gives the layout no top or bottom
    // margin. A font height of 16 with padding 1 above and 2 below gives 19; an unset side counts
    // as 0.
    return QSize(QWidget::minimumSizeHint().width(),
                 fontMetrics().height() + padding.top.value_or(0) + padding.bottom.value_or(0));
}

void StatusBar::set_text(const QString &text)
{
    TLOG_DEBUG(log::statusbar(), QStringLiteral("Setting text to '%1'").arg(text));
    m_txt->setText(text);
}

void StatusBar::maybe_hide()
{
    const browsertab::AbstractTab *tab = current_tab();
    const QString show_option = bar_detail::config_string(QStringLiteral("statusbar.show"));
    // Fullscreen is tested first so that it wins over every value of statusbar.show.
    if (tab && tab->data().fullscreen) {
        hide();
    } else if (show_option == QLatin1String("never")) {
        hide();
    } else if (show_option == QLatin1String("in-mode")) {
        // Stays true when the window has no mode manager and instance() throws, which hides the
        // bar just as normal mode does.
        bool normal = true;
        try {
            normal = modeman::instance(m_win_id).mode() == usertypes::KeyMode::normal;
        } catch (const modeman::UnavailableError &) {
        }
        setVisible(!normal);
    } else {
        show();
    }
}

void StatusBar::on_mode_entered(usertypes::KeyMode mode)
{
    TLOG_DEBUG(log::statusbar(), QStringLiteral("Mode entered: %1").arg(usertypes::enum_name(mode)));
    // Only modes whose parser passes keys through announce themselves here; entering another mode
    // leaves the present text alone.
    if (passes_through(mode))
        set_text(mode_text(usertypes::enum_name(mode)));
    if (bool *flag = mode_flag(mode)) {
        *flag = true;
        apply_color_flags();
    }
    if (bar_detail::config_string(QStringLiteral("statusbar.show")) == QLatin1String("in-mode"))
        show();
}

void StatusBar::on_mode_left(usertypes::KeyMode old_mode, usertypes::KeyMode new_mode)
{
    TLOG_DEBUG(log::statusbar(), QStringLiteral("Mode left: %1 -> %2")
                                     .arg(usertypes::enum_name(old_mode), usertypes::enum_name(new_mode)));
    // Text is replaced only if the mode being left passes keys through. Going from one such mode
    // to another shows the new mode's name at once, and going to normal mode clears the field.
    if (passes_through(old_mode))
        set_text(passes_through(new_mode) ? mode_text(usertypes::enum_name(new_mode)) : QString());
    if (bool *flag = mode_flag(old_mode)) {
        *flag = false;
        // Caret mode has no entry in mode_flag() because its state has three values; it is set by
        // on_caret_selection_toggled() and reset in the branch below.
        apply_color_flags();
    } else if (old_mode == usertypes::KeyMode::caret) {
        m_color_flags.caret = ColorFlags::CaretMode::off;
        apply_color_flags();
    }
    if (bar_detail::config_string(QStringLiteral("statusbar.show")) == QLatin1String("in-mode"))
        hide();
}

void StatusBar::on_tab_changed(browsertab::AbstractTab *tab)
{
    m_url->on_tab_changed(tab);
    m_prog->on_tab_changed(tab);
    m_percentage->on_tab_changed(tab);
    m_backforward->on_tab_changed(tab);
    // Comes after the updates because the new tab may differ from the old one in its fullscreen
    // state.
    maybe_hide();
}

void StatusBar::on_caret_selection_toggled(browsertab::SelectionState state)
{
    using browsertab::SelectionState;
    TLOG_DEBUG(log::statusbar(), QStringLiteral("Setting caret selection %1").arg(usertypes::enum_name(state)));
    // Character and line selection differ in the text but share the selection colours; "none"
    // means caret mode goes on without a selection, not that the mode has ended.
    switch (state) {
    case SelectionState::normal:
        set_text(mode_text(QStringLiteral("caret selection")));
        m_color_flags.caret = ColorFlags::CaretMode::selection;
        break;
    case SelectionState::line:
        set_text(mode_text(QStringLiteral("caret line selection")));
        m_color_flags.caret = ColorFlags::CaretMode::selection;
        break;
    case SelectionState::none:
        set_text(mode_text(QStringLiteral("caret")));
        m_color_flags.caret = ColorFlags::CaretMode::on;
        break;
    }
    apply_color_flags();
}

void StatusBar::draw_widgets()
{
    // takeAt() closes the gap, so index 1 is the next item each time until it returns null.
    // Deleting the layout item doesn't delete its widget, so the fixed widgets survive to be added
    // again.
    while (QLayoutItem *item = m_hbox->takeAt(1)) {
        if (QWidget *widget = item->widget())
            widget->hide();
        delete item;
    }
    for (const QPointer<TextBase> &text : qAsConst(m_text_widgets)) {
        if (text)
            text->deleteLater();
    }
    m_text_widgets.clear();
    // These two decide their own visibility on tab updates, so hiding them above isn't enough:
    // they must also be disabled until an entry enables them again.
    m_backforward->set_enabled(false);
    m_prog->set_enabled(false);

    browsertab::AbstractTab *tab = current_tab();
    const QStringList entries = config::cache()[QStringLiteral("statusbar.widgets")].toStringList();
    for (const QString &entry : entries) {
        QWidget *widget = nullptr;
        if (entry == QLatin1String("url")) {
            widget = m_url;
        } else if (entry == QLatin1String("scroll") || entry == QLatin1String("scroll_raw")) {
            // Both entries share one widget, so if both are listed the later one decides the
            // format.
            m_percentage->set_raw(entry == QLatin1String("scroll_raw"));
            widget = m_percentage;
        } else if (entry == QLatin1String("tabs")) {
            widget = m_tabindex;
        } else if (entry == QLatin1String("keypress")) {
            widget = m_keystring;
        } else if (entry == QLatin1String("history")) {
            // Enabled before on_tab_changed(), which reads the flag to decide whether to show the
            // widget. The local `widget` stays null so that the show() below doesn't display an
            // empty marker.
            m_backforward->set_enabled(true);
            m_hbox->addWidget(m_backforward);
            if (tab)
                m_backforward->on_tab_changed(tab);
        } else if (entry == QLatin1String("progress")) {
            m_prog->set_enabled(true);
            m_hbox->addWidget(m_prog);
            if (tab)
                m_prog->on_tab_changed(tab);
        } else if (entry.startsWith(QLatin1String("text:"))) {
            auto *text = new TextBase(this);
            // Takes everything after the first colon, so "text:a:b" shows "a:b".
            text->setText(entry.section(':', 1));
            m_text_widgets << text;
            widget = text;
        }
        if (widget) {
            m_hbox->addWidget(widget);
            widget->show();
        }
    }
}

void StatusBar::apply_padding()
{
    const auto padding = config::cache()[QStringLiteral("statusbar.padding")]
                             .value<configtypes::PaddingValues>();
    m_hbox->setContentsMargins(padding.left.value_or(0), 0, padding.right.value_or(0), 0);
    updateGeometry();
}

void StatusBar::apply_color_flags()
{
    TLOG_DEBUG(log::statusbar(),
               QStringLiteral("Colour flags: %1").arg(color_flags().join(QStringLiteral(", "))));
    // Qt doesn't re-evaluate property selectors when a property changes, so each change to
    // m_color_flags needs this call before the new colours appear.
    setStyleSheet(styleSheet());
}

bool *StatusBar::mode_flag(usertypes::KeyMode mode)
{
    using usertypes::KeyMode;
    switch (mode) {
    case KeyMode::insert:
        // The pointer leads into m_color_flags. Entering and leaving a mode both go through this
        // mapping, so a mode added here is set and cleared alike.
        return &m_color_flags.insert;
    case KeyMode::passthrough:
        return &m_color_flags.passthrough;
    case KeyMode::command:
        return &m_color_flags.command;
    case KeyMode::prompt:
    case KeyMode::yesno:
        return &m_color_flags.prompt;
    default:
        return nullptr;
    }
}

bool StatusBar::passes_through(usertypes::KeyMode mode) const
{
    // Needs the window's mode manager to exist, as instance() throws without one. A mode without a
    // parser counts as not passing keys through.
    const keyinput::BaseKeyParser *parser = modeman::instance(m_win_id).parser(mode);
    return parser && parser->passthrough();
}

void StatusBar::show_cmd()
{
    m_stack->setCurrentWidget(m_cmd);
    // Shown regardless of statusbar.show, so the command line is visible even with "never";
    // hide_cmd() brings the configured rule back into force.
    show();
}

void StatusBar::hide_cmd()
{
    m_stack->setCurrentWidget(m_txt);
    maybe_hide();
}

browsertab::AbstractTab *StatusBar::current_tab() const
{
    const TabbedBrowser *tabs = tabbed_browser_of(m_win_id);
    return tabs ? tabs->current_widget() : nullptr;
}

}  // namespace tarn::statusbar
