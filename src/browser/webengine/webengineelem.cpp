/*
 * Represents an element of a web engine page by the JSON snapshot that the page's script made of
 * it. The constructor checks the snapshot strictly, so the getters can read it without further
 * tests. Changes go the other way: js_call() sends them, with the element's id, as asynchronous
 * scripts to the tab, and fails with OrphanedError once the tab is gone. The snapshot is not
 * refreshed from the page; only attribute changes made through set_attribute() and
 * remove_blank_target() are repeated in the local copy.
 */
#include "browser/webengine/webengineelem.h"

#include "browser/browsertab.h"
#include "browser/webengine/webenginetab.h"
#include "browser/webengine/webview.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "utils/javascript.h"
#include "utils/log.h"
#include "utils/urlutils.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QPointer>
#include <QWebEngineSettings>

#include <cmath>

namespace tarn::webengine {

namespace webengineelem_detail {

// The JSON shapes a key of the snapshot may have. A new one needs a case in both kind_name() and
// has_kind().
enum class Kind { integer, string, number, string_or_number, list, map, boolean, optional_integer };

QString kind_name(Kind kind)
{
    switch (kind) {
    case Kind::integer:
        return QStringLiteral("int");
    case Kind::string:
        return QStringLiteral("str");
    case Kind::number:
        return QStringLiteral("int or float");
    case Kind::string_or_number:
        return QStringLiteral("str, int or float");
    case Kind::list:
        return QStringLiteral("list");
    case Kind::map:
        return QStringLiteral("dict");
    case Kind::boolean:
        return QStringLiteral("bool");
    case Kind::optional_integer:
        return QStringLiteral("int or None");
    }
    // Reached only for a value outside the enumeration, as the switch handles each enumerator.
    return QString();
}

// JSON numbers are doubles; whole ones count as integers.
bool is_integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The finiteness test is needed because the floor of infinity equals infinity. 3.0 passes, 3.5
    // does not.
    return std::isfinite(number) && std::floor(number) == number;
}

// Null is accepted only as an optional integer, and an undefined value fits no kind.
bool has_kind(const QJsonValue &value, Kind kind)
{
    switch (kind) {
    case Kind::integer:
        return is_integer(value);
    case Kind::string:
        return value.isString();
    case Kind::number:
        return value.isDouble();
    case Kind::string_or_number:
        return value.isString() || value.isDouble();
    case Kind::list:
        return value.isArray();
    case Kind::map:
        return value.isObject();
    case Kind::boolean:
        return value.isBool();
    case Kind::optional_integer:
        return value.isNull() || is_integer(value);
    }
    return false;
}

QString received_type(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("None");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        // Whole numbers are reported as "int", matching is_integer(), so that an error for 3.5
        // where an integer is expected reads "got float, expected int".
        return is_integer(value) ? QStringLiteral("int") : QStringLiteral("float");
    case QJsonValue::String:
        return QStringLiteral("str");
    case QJsonValue::Array:
        return QStringLiteral("list");
    case QJsonValue::Object:
        return QStringLiteral("dict");
    }
    return QString();
}

// Throws ProgrammingError on a mismatch, with a text such as "Invalid value for rects.left: got
// str, expected int or float".
void check(const QString &key, const QJsonValue &value, Kind kind)
{
    if (!has_kind(value, kind)) {
        throw ProgrammingError(QStringLiteral("Invalid value for %1: got %2, expected %3")
                                   .arg(key, received_type(value), kind_name(kind)));
    }
}

// The keys of a serialised element, with whether they must be present.
struct Key
{
    const char *name;
    Kind kind;
    // A key that is not required may be absent, but when present it still has to have its kind.
    bool required;
};

// The complete set of keys: validate() rejects any other, so a key added to the script's answer
// has to be added here too.
const Key element_keys[] = {
    {"id", Kind::integer, true},
    {"text", Kind::string, false},
    {"value", Kind::string_or_number, false},
    {"tag_name", Kind::string, true},
    {"outer_xml", Kind::string, true},
    {"class_name", Kind::string, true},
    {"rects", Kind::list, true},
    {"attributes", Kind::map, true},
    {"is_content_editable", Kind::boolean, true},
    {"caret_position", Kind::optional_integer, false},
};

const char *const rect_keys[] = {"left", "right", "top", "bottom", "width", "height"};

void check_rect(const QJsonValue &rect)
{
    check(QStringLiteral("rects"), rect, Kind::map);
    const QJsonObject object = rect.toObject();
    // Exactly six keys, together with the loop below finding each of the six names, means that
    // there can be no extra one.
    if (object.size() != static_cast<int>(std::size(rect_keys))) {
        throw ProgrammingError(QStringLiteral("Invalid rect keys: %1")
                                   .arg(object.keys().join(QStringLiteral(", "))));
    }
    for (const char *key : rect_keys) {
        const QString name = QStringLiteral("rects.") + QLatin1String(key);
        if (!object.contains(QLatin1String(key)))
            throw ProgrammingError(QStringLiteral("Missing key %1").arg(name));
        check(name, object.value(QLatin1String(key)), Kind::number);
    }
}

// Checks the outer level first: unknown keys and wrong kinds, then missing keys. Only after that
// is it certain that "rects" is an array and "attributes" an object; toArray() and toObject()
// would otherwise quietly give empty ones and skip the nested checks.
void validate(const QJsonObject &js_dict)
{
    for (auto it = js_dict.begin(); it != js_dict.end(); ++it) {
        const Key *key = std::find_if(std::begin(element_keys), std::end(element_keys),
                                      [&](const Key &k) { return it.key() == QLatin1String(k.name); });
        if (key == std::end(element_keys))
            throw ProgrammingError(QStringLiteral("Unexpected key %1 in element").arg(it.key()));
        check(it.key(), it.value(), key->kind);
    }
    for (const Key &key : element_keys) {
        if (key.required && !js_dict.contains(QLatin1String(key.name)))
            throw ProgrammingError(QStringLiteral("Missing key %1 in element").arg(key.name));
    }
    for (const QJsonValue &rect : js_dict.value(QLatin1String("rects")).toArray())
        check_rect(rect);
    const QJsonObject attributes = js_dict.value(QLatin1String("attributes")).toObject();
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        check(QStringLiteral("attributes.") + it.key(), it.value(), Kind::string);
}

// Null for a tab of another backend.
WebEngineTab *webengine_tab(browsertab::AbstractTab &tab)
{
    return qobject_cast<WebEngineTab *>(&tab);
}

}  // namespace webengineelem_detail

// Validation comes before anything is stored, so a malformed snapshot throws and no element comes
// into being.
WebEngineElement::WebEngineElement(const QJsonObject &js_dict, browsertab::AbstractTab &tab)
    : AbstractWebElement(tab)
{
    webengineelem_detail::validate(js_dict);
    m_js_dict = js_dict;
    m_attributes = js_dict.value(QLatin1String("attributes")).toObject();
    m_id = js_dict.value(QLatin1String("id")).toInt();
    const QJsonValue caret = js_dict.value(QLatin1String("caret_position"));
    // A null or missing caret position leaves the member untouched, which keeps "unknown" apart
    // from position 0.
    if (caret.isDouble())
        m_caret_position = caret.toInt();
}

// Runs a function of the "webelem" script module on this element. The id goes in front of the
// arguments, so set_attribute with "title" and "x" on element 7 is called with (7, "title", "x").
// It returns before the script has run; results come only through `callback`.
void WebEngineElement::js_call(const QString &function, QVariantList args,
                               std::function<void(const QVariant &)> callback) const
{
    browsertab::AbstractTab &tab = checked_tab();
    args.prepend(m_id);
    tab.run_js_async(javascript::assemble(QStringLiteral("webelem"), function, args),
                     std::move(callback), usertypes::JsWorld::application);
}

bool WebEngineElement::has_attribute(const QString &name) const
{
    return m_attributes.contains(name);
}

std::optional<QString> WebEngineElement::attribute(const QString &name) const
{
    const QJsonValue value = m_attributes.value(name);
    // An attribute that is present but empty, such as a bare "disabled", gives an empty string and
    // not nullopt. Conversion to a string loses nothing, as validate() let only strings through.
    if (value.isUndefined())
        return std::nullopt;
    return value.toString();
}

void WebEngineElement::set_attribute(const QString &name, const QString &value)
{
    // The script call comes first because it throws when the tab is gone, leaving the copy
    // unchanged. The copy is then updated at once, so that later reads see the new value without
    // waiting for the page.
    js_call(QStringLiteral("set_attribute"), {name, value});
    m_attributes.insert(name, value);
}

void WebEngineElement::remove_attribute(const QString &name)
{
    log::stub(name);
}

QStringList WebEngineElement::attribute_names() const
{
    return m_attributes.keys();
}

bool WebEngineElement::equals(const webelem::AbstractWebElement &other) const
{
    const auto *element = dynamic_cast<const WebEngineElement *>(&other);
    // Ids are compared only between elements of the same tab; an element of another backend fails
    // the cast and is never equal.
    return element && element->m_id == m_id && element->tab() == tab();
}

QString WebEngineElement::text() const
{
    return m_js_dict.value(QLatin1String("text")).toString();
}

QRect WebEngineElement::geometry() const
{
    log::stub();
    return QRect();
}

QSet<QString> WebEngineElement::classes() const
{
    // Runs of whitespace separate the names, and empty parts are skipped: " btn  big " gives "btn"
    // and "big".
    const QStringList names = m_js_dict.value(QLatin1String("class_name"))
                                  .toString()
                                  .split(QRegularExpression(QStringLiteral("\\s+")),
                                         Qt::SkipEmptyParts);
    return QSet<QString>(names.cbegin(), names.cend());
}

QString WebEngineElement::tag_name() const
{
    return m_js_dict.value(QLatin1String("tag_name")).toString().toLower();
}

QString WebEngineElement::outer_xml() const
{
    return m_js_dict.value(QLatin1String("outer_xml")).toString();
}

QVariant WebEngineElement::value() const
{
    // A missing key becomes an invalid QVariant, the null value that callers test for.
    return m_js_dict.value(QLatin1String("value")).toVariant();
}

// Changes the page only: value() goes on returning what the snapshot held.
void WebEngineElement::set_value(const QVariant &value)
{
    js_call(QStringLiteral("set_value"), {value});
}

void WebEngineElement::dispatch_event(const QString &event, bool bubbles, bool cancelable,
                                      bool composed)
{
    js_call(QStringLiteral("dispatch_event"), {event, bubbles, cancelable, composed});
}

void WebEngineElement::insert_text(const QString &text)
{
    // The strict check comes before the script call, so text for an element that cannot take it
    // never reaches the page.
    if (!is_editable(true))
        throw webelem::Error(QStringLiteral("Element is not editable!"));
    TLOG_DEBUG(log::webelem(), QStringLiteral("Inserting text into element %1").arg(debug_text()));
    js_call(QStringLiteral("insert_text"), {text});
}

// Uses the first usable rectangle of the snapshot and ignores both parameters. Page coordinates
// are multiplied by the zoom factor and truncated: at 1.5, left 10, top 21, width 100 and height
// 20 become 15, 31, 150 and 30. Without a tab the factor is 1.
QRect WebEngineElement::rect_on_view(bool, bool) const
{
    const browsertab::AbstractTab *owner = tab();
    const double zoom = owner ? owner->zoom().factor() : 1.0;
    const QJsonArray rects = m_js_dict.value(QLatin1String("rects")).toArray();
    for (const QJsonValue &value : rects) {
        const QJsonObject rect = value.toObject();
        const double width = rect.value(QLatin1String("width")).toDouble();
        const double height = rect.value(QLatin1String("height")).toDouble();
        // An element can have several rectangles, for example a link wrapped over two lines. Those
        // of one pixel or less in either direction are passed over, as they offer nothing to click
        // or label.
        if (width > 1 && height > 1) {
            return QRect(static_cast<int>(rect.value(QLatin1String("left")).toDouble() * zoom),
                         static_cast<int>(rect.value(QLatin1String("top")).toDouble() * zoom),
                         static_cast<int>(width * zoom), static_cast<int>(height * zoom));
        }
    }
    TLOG_DEBUG(log::webelem(),
               QStringLiteral("Couldn't find rectangle for '%1' (%2)")
                   .arg(debug_text(),
                        QString::fromUtf8(QJsonDocument(rects).toJson(QJsonDocument::Compact))));
    return QRect();
}

bool WebEngineElement::is_content_editable_prop() const
{
    return m_js_dict.value(QLatin1String("is_content_editable")).toBool();
}

void WebEngineElement::remove_blank_target()
{
    js_call(QStringLiteral("remove_blank_target"));
    // Keeps the copy in step with the page, so that a later attribute("target") no longer reports
    // "_blank". A missing attribute compares unequal and is not added.
    if (attribute(QStringLiteral("target")) == QLatin1String("_blank"))
        m_attributes.insert(QStringLiteral("target"), QStringLiteral("_top"));
}

void WebEngineElement::delete_element()
{
    js_call(QStringLiteral("delete"));
}

void WebEngineElement::move_text_cursor()
{
    js_call(QStringLiteral("move_cursor_to_end"));
}

// Decides whether a link needs a real click instead of a scripted one. A link with the page's own
// scheme, or with one that webengine_schemes() lists, does not; one that cannot be resolved does.
bool WebEngineElement::requires_user_interaction() const
{
    const browsertab::AbstractTab &owner = checked_tab();
    const QUrl page_url = owner.url();
    // resolve_url() needs an absolute base, so a page URL that is still empty or relative counts
    // as unresolvable.
    const QUrl url = page_url.isRelative() ? QUrl() : resolve_url(page_url);
    if (!url.isValid())
        return true;
    if (url.scheme() == page_url.scheme())
        return false;
    return !urlutils::webengine_schemes().contains(url.scheme());
}

void WebEngineElement::click_js(usertypes::ClickTarget)
{
    browsertab::AbstractTab &owner = checked_tab();
    WebEngineTab *engine_tab = webengineelem_detail::webengine_tab(owner);
    WebEngineView *view = engine_tab ? engine_tab->view() : nullptr;
    if (!view)
        throw webelem::OrphanedError(QStringLiteral("Tab containing element vanished"));
    // Links open as the page would open them on a real click, pop-up
    // blocking included: the page may open windows only for this click.
    QWebEngineSettings *settings = view->settings();
    // The earlier value is kept so that the permission can be put back after the click.
    const bool could_open = settings->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // Lets pending work run before the click is sent, so that the new setting can take effect.
    // User input is held back, so that no key press or click is handled in the middle of this one.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers
                                    | QEventLoop::ExcludeUserInputEvents);
    // The callback runs later, when the view may already be deleted.
    const QPointer<WebEngineView> guard(view);
    // The setting is restored in the callback and not after this call: the script has only been
    // queued by then, and the permission would be gone before the click happens.
    js_call(QStringLiteral("click"), {}, [guard, could_open](const QVariant &) {
        if (guard) {
            guard->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows,
                                            could_open);
        }
    });
}

// The tab takes the keyboard focus first, then the script focuses the element within the page. The
// text cursor follows on a later pass of the event loop, once the focus request has been sent.
void WebEngineElement::click_editable(usertypes::ClickTarget)
{
    browsertab::AbstractTab &owner = checked_tab();
    owner.setFocus();
    js_call(QStringLiteral("focus"));
    move_text_cursor_later();
}

}  // namespace tarn::webengine
