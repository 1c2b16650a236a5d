#pragma once

// Elements of a page as hints, caret browsing, :navigate and the insert-mode
// logic see them: attributes, text, where the element is on the view, and
// clicking, focusing or filling it. AbstractWebElement holds what does not
// depend on the engine (the editable rules, URL resolution, the click
// logic); each backend derives its element from it.

#include "browser/browsertab_companions.h"
#include "utils/error.h"
#include "utils/usertypes.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

namespace tarn::browsertab {
class AbstractTab;
}

namespace tarn::webelem {

// Base of the element errors; the text is shown to the user.
class Error : public tarn::Error
{
public:
    using tarn::Error::Error;
    QString type_name() const override { return QStringLiteral("Error"); }
};

// The element's tab or page has gone away.
class OrphanedError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("OrphanedError"); }
};

// The CSS selectors of a hint group (hints.selectors) for `url`, joined by
// "," into one selector list; the option's global value supplies a group
// that the value for the URL lacks. Error "Undefined hinting group '{}'"
// when neither has it.
QString css_selector(const QString &group, const QUrl &url);

// The keyboard modifiers of a fake click with `target` (tabs.background
// decides which of the tab targets gets Shift).
Qt::KeyboardModifiers click_modifiers(usertypes::ClickTarget target, bool background);

// Elements are always held by shared pointers: steps that run later keep
// theirs alive.
class AbstractWebElement : public std::enable_shared_from_this<AbstractWebElement>
{
public:
    explicit AbstractWebElement(browsertab::AbstractTab &tab);
    virtual ~AbstractWebElement() = default;
    AbstractWebElement(const AbstractWebElement &) = delete;
    AbstractWebElement &operator=(const AbstractWebElement &) = delete;

    // The tab the element was found in; null once it is gone.
    browsertab::AbstractTab *tab() const { return m_tab; }

    // The element's HTML attributes.
    virtual bool has_attribute(const QString &name) const = 0;
    // Nothing when the element lacks the attribute.
    virtual std::optional<QString> attribute(const QString &name) const = 0;
    virtual void set_attribute(const QString &name, const QString &value) = 0;
    virtual void remove_attribute(const QString &name) = 0;
    virtual QStringList attribute_names() const = 0;

    // Whether both denote the same page element.
    virtual bool equals(const AbstractWebElement &other) const = 0;
    // The element's text content.
    virtual QString text() const = 0;
    // The outer HTML compacted to 500 characters, for the log.
    QString debug_text() const;

    virtual bool has_frame() const = 0;
    virtual QRect geometry() const = 0;
    virtual QSet<QString> classes() const = 0;
    // Always lowercase.
    virtual QString tag_name() const = 0;
    virtual QString outer_xml() const = 0;
    // A string or a number; null when the element has no form value.
    virtual QVariant value() const = 0;
    virtual void set_value(const QVariant &value) = 0;
    virtual void dispatch_event(const QString &event, bool bubbles = false,
                                bool cancelable = false, bool composed = false) = 0;
    // Inserts text at the caret; Error "Element is not editable!" for an
    // element that is not editable in the strict sense.
    virtual void insert_text(const QString &text) = 0;
    virtual std::optional<int> caret_position() const = 0;
    // Relative to the view, in view pixels; empty when unknown.
    virtual QRect rect_on_view(bool elem_geometry = false, bool no_js = false) const = 0;
    virtual bool is_content_editable_prop() const = 0;
    // Makes a link open in the same tab instead of a new one.
    virtual void remove_blank_target() = 0;
    // Removes the element from the document.
    virtual void delete_element() = 0;

    bool is_writable() const;
    bool is_content_editable() const;
    // Whether clicking it should enter insert mode; `strict` where the
    // program must read and write the element's value.
    bool is_editable(bool strict = false) const;
    bool is_text_input() const;
    bool is_link() const;
    // The absolute URL of the href (else src) attribute against `base_url`
    // (which must be absolute); null when it has neither or it is not a URL.
    QUrl resolve_url(const QUrl &base_url) const;

    // Simulates a click; `force_event` always sends a fake mouse click.
    void click(usertypes::ClickTarget click_target, bool force_event = false);
    // A mouse move to the click position.
    void hover();
    void right_click();

protected:
    // The backend's steps of click().
    virtual void click_js(usertypes::ClickTarget click_target) = 0;
    virtual void click_editable(usertypes::ClickTarget click_target) = 0;
    virtual bool requires_user_interaction() const = 0;
    // Moves the text cursor to the end of a text field; no-op elsewhere.
    virtual void move_text_cursor() = 0;

    // The tab, or OrphanedError "Tab containing element vanished".
    browsertab::AbstractTab &checked_tab() const;
    // Moves the text cursor to the end, on the next pass of the event loop,
    // when the element is an editable text input.
    void move_text_cursor_later();

private:
    bool is_editable_object() const;
    bool is_editable_editor_class() const;
    // Centre of the element's on-view rectangle squared to its shorter side;
    // Error "Element position is out of view!" for negative coordinates.
    QPoint click_position() const;
    void click_fake_event(usertypes::ClickTarget click_target,
                          Qt::MouseButton button = Qt::LeftButton);
    // Opens the link's URL in a new tab or window; false when the URL does
    // not resolve.
    bool open_link_directly(usertypes::ClickTarget click_target);
    // Focuses an editable element and enters insert mode when
    // input.insert_mode.auto_enter is set.
    void focus_editable(usertypes::ClickTarget click_target);

    QPointer<browsertab::AbstractTab> m_tab;
};

}  // namespace tarn::webelem
