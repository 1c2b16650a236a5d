/*
 * Decides what a page element is (link, text field, editor, plugin object) from its tag and
 * attributes, and clicks or hovers it in its tab. A click takes one of three paths: through the
 * page (click_js or click_editable), by opening the link's URL in a new tab or window, or by mouse
 * events sent to the tab, which is the fallback for the other two. The tab can vanish while an
 * element is still held, so code that acts on it goes through checked_tab() first and gets an
 * OrphanedError instead of a dangling tab. Positions and link URLs are worked out before anything
 * is sent or opened, so a failure there leaves the page untouched.
 */
#include "browser/webelem.h"

#include "browser/browsertab.h"
#include "browser/browsertab_services.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "utils/log.h"
#include "utils/utils.h"

#include <QMouseEvent>
#include <QTimer>

namespace tarn::webelem {

namespace webelem_detail {

// Passes no URL, unlike css_selector(), which first asks for the value set for a page.
bool option_bool(const char *name)
{
    return config::cache()[QString::fromLatin1(name)].toBool();
}

// Input types whose elements are text fields.
const QSet<QString> &text_input_types()
{
    // Built once on first use. The entries are lower case, so callers must lower the type before
    // the lookup.
    static const QSet<QString> types{
        QStringLiteral("text"),   QStringLiteral("email"),          QStringLiteral("url"),
        QStringLiteral("tel"),    QStringLiteral("number"),         QStringLiteral("password"),
        QStringLiteral("search"), QStringLiteral("date"),           QStringLiteral("time"),
        QStringLiteral("datetime"), QStringLiteral("datetime-local"), QStringLiteral("month"),
        QStringLiteral("week")};
    return types;
}

// Class prefixes of code and document editors, by tag.
QStringList editor_class_prefixes(const QString &tag)
{
    if (tag == QLatin1String("div"))
        return {QStringLiteral("CodeMirror"), QStringLiteral("kix-"), QStringLiteral("ace_")};
    if (tag == QLatin1String("pre"))
        return {QStringLiteral("CodeMirror")};
    if (tag == QLatin1String("span"))
        return {QStringLiteral("cm-")};
    // With no prefixes for other tags, is_editable_editor_class() finds no match and returns
    // false.
    return {};
}

QString target_name(usertypes::ClickTarget target)
{
    return usertypes::enum_name(target);
}

}  // namespace webelem_detail

// Joins the group's selectors with commas, so that one CSS query matches elements fitting any of
// them: "a" and "area" give "a,area".
QString css_selector(const QString &group, const QUrl &url)
{
    const QString option = QStringLiteral("hints.selectors");
    QVariantMap selectors = config::instance().get(option, url).toMap();
    // The value for the URL may define just some groups. If this one is missing, the whole map is
    // replaced by the one read without a URL; a group missing from both is an error.
    if (!selectors.contains(group))
        selectors = config::instance().get(option).toMap();
    if (!selectors.contains(group))
        throw Error(QStringLiteral("Undefined hinting group '%1'").arg(group));
    return selectors.value(group).toStringList().join(QLatin1Char(','));
}

// Ctrl asks for a new tab and Shift turns round the foreground or background choice that
// `background` makes the default. With `background` true, tab (foreground) needs Ctrl+Shift and
// tab_bg just Ctrl; with false it is the other way round.
Qt::KeyboardModifiers click_modifiers(usertypes::ClickTarget target, bool background)
{
    using usertypes::ClickTarget;
    switch (target) {
    case ClickTarget::normal:
        return Qt::NoModifier;
    case ClickTarget::tab:
        return background ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier;
    case ClickTarget::tab_bg:
        return background ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier;
    case ClickTarget::window:
        return Qt::AltModifier | Qt::ShiftModifier;
    // Hovering involves no click and so has no modifiers; it ends in the error below.
    case ClickTarget::hover:
        break;
    }
    throw ProgrammingError(QStringLiteral("Invalid click target %1")
                               .arg(webelem_detail::target_name(target)));
}

AbstractWebElement::AbstractWebElement(browsertab::AbstractTab &tab) : m_tab(&tab) {}

QString AbstractWebElement::debug_text() const
{
    return compact_text(outer_xml(), 500);
}

// The pointer is tested for null and then for a tab that still exists but is already marked as
// deleted.
browsertab::AbstractTab &AbstractWebElement::checked_tab() const
{
    if (!m_tab || m_tab->is_deleted())
        throw OrphanedError(QStringLiteral("Tab containing element vanished"));
    return *m_tab;
}

// Presence alone counts, as in HTML: disabled="false" still makes the element not writable.
bool AbstractWebElement::is_writable() const
{
    return !has_attribute(QStringLiteral("disabled")) && !has_attribute(QStringLiteral("readonly"));
}

// Reads the attribute on the element itself. Any value but "false" and "inherit" counts as
// editable, in any letter case.
bool AbstractWebElement::is_content_editable() const
{
    const std::optional<QString> value = attribute(QStringLiteral("contenteditable"));
    if (!value)
        return false;
    const QString lower = value->toLower();
    return lower != QLatin1String("false") && lower != QLatin1String("inherit");
}

bool AbstractWebElement::is_editable_object() const
{
    const std::optional<QString> type = attribute(QStringLiteral("type"));
    // A missing type ends the check here, so classid matters only for an object that has a type.
    if (!type) {
        TLOG_DEBUG(log::webelem(), QStringLiteral("<object> without type clicked..."));
        return false;
    }
    const QString lower = type->toLower();
    if (lower.startsWith(QLatin1String("application/")) || has_attribute(QStringLiteral("classid"))) {
        TLOG_DEBUG(log::webelem(), QStringLiteral("<object type='%1'> clicked.").arg(lower));
        return webelem_detail::option_bool("input.insert_mode.plugins");
    }
    return false;
}

// Compares by prefix, per tag: the class "CodeMirror-lines" matches on a div or pre, but not on a
// span, which needs "cm-".
bool AbstractWebElement::is_editable_editor_class() const
{
    const QStringList prefixes = webelem_detail::editor_class_prefixes(tag_name());
    for (const QString &klass : classes()) {
        const QString stripped = klass.trimmed();
        for (const QString &prefix : prefixes) {
            if (stripped.startsWith(prefix))
                return true;
        }
    }
    return false;
}

// Goes from explicit marks (contenteditable, role) to the tag. With `strict`, the weaker signs are
// ignored: plugins, the editable property and editor class names. click() uses it that way, so a
// div known only by its editor class gets mouse events there rather than focus_editable().
bool AbstractWebElement::is_editable(bool strict) const
{
    TLOG_DEBUG(log::webelem(), QStringLiteral("Checking if element is editable: %1").arg(debug_text()));
    const QString tag = tag_name();
    // A read-only element does not return false here but falls through to the tag checks, which
    // test is_writable() again where it matters.
    if (is_content_editable() && is_writable())
        return true;
    const QString role = attribute(QStringLiteral("role")).value_or(QString());
    if ((role == QLatin1String("combobox") || role == QLatin1String("textbox")) && is_writable())
        return true;
    if (tag == QLatin1String("input")) {
        const std::optional<QString> type = attribute(QStringLiteral("type"));
        // An input without a type is a text field by the HTML default.
        if (!type || webelem_detail::text_input_types().contains(type->toLower()))
            return is_writable();
        return false;
    }
    if (tag == QLatin1String("textarea"))
        return is_writable();
    if (tag == QLatin1String("embed") || tag == QLatin1String("applet"))
        return webelem_detail::option_bool("input.insert_mode.plugins") && !strict;
    if (!strict && is_content_editable_prop() && is_writable())
        return true;
    if (tag == QLatin1String("object"))
        return !strict && is_editable_object();
    if (tag == QLatin1String("div") || tag == QLatin1String("pre") || tag == QLatin1String("span"))
        return !strict && is_editable_editor_class();
    return false;
}

// Goes by role and tag alone, so a checkbox counts too; move_text_cursor_later() therefore asks
// is_editable() as well.
bool AbstractWebElement::is_text_input() const
{
    const QString role = attribute(QStringLiteral("role")).value_or(QString());
    const QString tag = tag_name();
    return role == QLatin1String("combobox") || role == QLatin1String("textbox")
           || tag == QLatin1String("input") || tag == QLatin1String("textarea");
}

// The href is required: an anchor without one leads nowhere and is clicked like any other element.
bool AbstractWebElement::is_link() const
{
    const QString tag = tag_name();
    return (tag == QLatin1String("a") || tag == QLatin1String("area") || tag == QLatin1String("link"))
           && has_attribute(QStringLiteral("href"));
}

// Prefers href to src. Returns an empty, invalid URL when neither exists or the text does not
// parse, which callers must test with isValid(). A relative text is resolved against the base: "c"
// on a page with path /a/b gives /a/c.
QUrl AbstractWebElement::resolve_url(const QUrl &base_url) const
{
    // An empty URL counts as relative too, so a tab without a URL ends up here.
    if (base_url.isRelative())
        throw ProgrammingError(QStringLiteral("Need an absolute base URL!"));
    std::optional<QString> text = attribute(QStringLiteral("href"));
    if (!text)
        text = attribute(QStringLiteral("src"));
    if (!text)
        return QUrl();
    const QUrl url(text->trimmed());
    if (!url.isValid())
        return QUrl();
    const QUrl resolved = url.isRelative() ? base_url.resolved(url) : url;
    if (!resolved.isValid())
        throw ProgrammingError(QStringLiteral("Invalid URL %1 resolved from %2")
                                   .arg(resolved.toDisplayString(), text->trimmed()));
    return resolved;
}

// Cuts the rectangle to a square at its top left and takes the centre, which keeps the click near
// the start of a wide or tall element. A 200x30 rectangle at (10,20) becomes 30x30, and the click
// goes to (24,34) instead of the middle of the long side.
QPoint AbstractWebElement::click_position() const
{
    QRect rect = rect_on_view();
    if (rect.width() > rect.height())
        rect.setWidth(rect.height());
    else
        rect.setHeight(rect.width());
    const QPoint pos = rect.center();
    // Negative coordinates lie left of or above the view.
    if (pos.x() < 0 || pos.y() < 0)
        throw Error(QStringLiteral("Element position is out of view!"));
    return pos;
}

void AbstractWebElement::click_fake_event(usertypes::ClickTarget click_target,
                                          Qt::MouseButton button)
{
    // These three steps can throw, the last one for the hover target, so they come before the
    // first event; otherwise the page could see half a click.
    browsertab::AbstractTab &tab = checked_tab();
    const QPoint pos = click_position();
    const Qt::KeyboardModifiers modifiers =
        click_modifiers(click_target, webelem_detail::option_bool("tabs.background"));
    TLOG_DEBUG(log::webelem(), QStringLiteral("Sending fake click to %1 at position %2,%3 with target %4")
                                   .arg(debug_text())
                                   .arg(pos.x())
                                   .arg(pos.y())
                                   .arg(webelem_detail::target_name(click_target)));
    // The move comes first so that the page sees the pointer over the element before the press.
    tab.send_event(std::make_unique<QMouseEvent>(QEvent::MouseMove, pos, Qt::NoButton,
                                                 Qt::NoButton, Qt::NoModifier));
    tab.send_event(std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, pos, button, button,
                                                 modifiers));
    // `button` is the one that changed; the set of buttons still held is empty after the release.
    tab.send_event(std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, pos, button,
                                                 Qt::NoButton, modifiers));
    move_text_cursor_later();
}

void AbstractWebElement::move_text_cursor_later()
{
    // Both tests are needed: the first rules out editable elements that are no text fields, such
    // as a contenteditable div, the second inputs such as checkboxes.
    if (!is_text_input() || !is_editable())
        return;
    // The element keeps itself alive until then; the tab may be gone.
    QTimer::singleShot(0, m_tab, [self = shared_from_this()] {
        // With the tab as context the timer does not fire once the tab is destroyed; this also
        // covers a tab that is merely marked as deleted by then.
        if (self->m_tab && !self->m_tab->is_deleted())
            self->move_text_cursor();
    });
}

// Returns false when the element has no usable URL, and click() then sends mouse events instead. A
// window without a tab opener throws, so there is no fallback in that case.
bool AbstractWebElement::open_link_directly(usertypes::ClickTarget click_target)
{
    browsertab::AbstractTab &tab = checked_tab();
    const QUrl url = resolve_url(tab.url());
    if (!url.isValid())
        return false;
    if (click_target == usertypes::ClickTarget::window) {
        // Passes on the private state, so that a link from a private tab does not open in a normal
        // window.
        browsertab::open_in_new_window(url, tab.is_private());
        return true;
    }
    browsertab::TabOpener *opener = browsertab::tab_opener(tab.win_id());
    if (!opener)
        throw Error(QStringLiteral("Window %1 can't open tabs").arg(tab.win_id()));
    opener->tabopen(url, click_target == usertypes::ClickTarget::tab_bg);
    return true;
}

void AbstractWebElement::click(usertypes::ClickTarget click_target, bool force_event)
{
    using usertypes::ClickTarget;
    TLOG_DEBUG(log::webelem(), QStringLiteral("Clicking %1 with click_target %2, force_event %3")
                                   .arg(debug_text(), webelem_detail::target_name(click_target),
                                        force_event ? QStringLiteral("True")
                                                    : QStringLiteral("False")));
    // Skips all the choices below, even for links and text fields.
    if (force_event) {
        click_fake_event(click_target);
        return;
    }
    switch (click_target) {
    case ClickTarget::normal:
        // A link that needs a real user action is not clicked by script; unless it is strictly
        // editable, it gets mouse events.
        if (is_link() && !requires_user_interaction())
            click_js(click_target);
        else if (is_editable(true))
            focus_editable(click_target);
        else
            click_fake_event(click_target);
        return;
    case ClickTarget::tab:
    case ClickTarget::tab_bg:
    case ClickTarget::window:
        // The order matters: open_link_directly() runs only for links, and its false result leads
        // to the fake click.
        if (!is_link() || !open_link_directly(click_target))
            click_fake_event(click_target);
        return;
    case ClickTarget::hover:
        break;
    }
    throw ProgrammingError(QStringLiteral("Unknown click target %1")
                               .arg(webelem_detail::target_name(click_target)));
}

// The tab is checked after the click and before insert mode is entered. A tab without a mode
// manager just gets the click.
void AbstractWebElement::focus_editable(usertypes::ClickTarget click_target)
{
    click_editable(click_target);
    browsertab::AbstractTab &tab = checked_tab();
    if (webelem_detail::option_bool("input.insert_mode.auto_enter") && tab.mode_manager())
        tab.mode_manager()->enter(usertypes::KeyMode::insert, QStringLiteral("clicking input"));
}

void AbstractWebElement::hover()
{
    browsertab::AbstractTab &tab = checked_tab();
    const QPoint pos = click_position();
    tab.send_event(std::make_unique<QMouseEvent>(QEvent::MouseMove, pos, Qt::NoButton,
                                                 Qt::NoButton, Qt::NoModifier));
}

void AbstractWebElement::right_click()
{
    // The normal target stands for "no modifiers" here.
    click_fake_event(usertypes::ClickTarget::normal, Qt::RightButton);
}

}  // namespace tarn::webelem
