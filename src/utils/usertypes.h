#pragma once

// Small types shared by many modules: the common enumerations, the "not
// given" marker, a named timer, navigation requests, certificate errors and
// questions to the user. NeighborList lives in utils/neighborlist.h.

#include <QMetaEnum>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace tarn {
namespace usertypes {

Q_NAMESPACE

// Keyboard modes. `register_` is the mode "register" (a C++ keyword); the
// name helpers below drop the trailing underscore.
enum class KeyMode {
    normal,
    hint,
    command,
    yesno,
    prompt,
    insert,
    passthrough,
    caret,
    set_mark,
    jump_mark,
    record_macro,
    run_macro,
    register_,
};
Q_ENUM_NS(KeyMode)

inline uint qHash(KeyMode mode, uint seed = 0)
{
    return ::qHash(static_cast<int>(mode), seed);
}

// Process exit statuses.
enum class Exit {
    ok = 0,
    reserved = 1,
    exception = 2,
    err_ipc = 3,
    err_init = 4,
};
Q_ENUM_NS(Exit)

// Kinds of Question.
enum class PromptMode { yesno, text, user_pwd, alert, download };
Q_ENUM_NS(PromptMode)

// How a clicked link opens.
enum class ClickTarget { normal, tab, tab_bg, window, hover };
Q_ENUM_NS(ClickTarget)

// Load state of a tab.
enum class LoadStatus { none, success, success_https, error, warn, loading };
Q_ENUM_NS(LoadStatus)

// Web-engine backend.
enum class Backend { QtWebKit, QtWebEngine };
Q_ENUM_NS(Backend)

// JavaScript world to run code in.
enum class JsWorld { main, application, user, jseval };
Q_ENUM_NS(JsWorld)

// Level of a page's console message; the names are the keys of the
// content.javascript.log setting.
enum class JsLogLevel { unknown, info, warning, error };
Q_ENUM_NS(JsLogLevel)

// Level of a shown message.
enum class MessageLevel { error, warning, info };
Q_ENUM_NS(MessageLevel)

// Values of the search.ignore_case setting.
enum class IgnoreCase { smart, never, always };
Q_ENUM_NS(IgnoreCase)

// Special command parameters.
enum class CommandValue { count, win_id, cur_tab, count_tab };
Q_ENUM_NS(CommandValue)

namespace usertypes_detail {
QString member_name(const QMetaEnum &meta, int value);
std::optional<int> member_value(const QMetaEnum &meta, const QString &name);
QStringList member_names(const QMetaEnum &meta);
}  // namespace usertypes_detail

// The name of an enumeration member as the program writes it ("tab_bg",
// "QtWebEngine", "register"); empty for a value that is no member.
template <typename E>
QString enum_name(E value)
{
    return usertypes_detail::member_name(QMetaEnum::fromType<E>(), static_cast<int>(value));
}

// The member with the given name, or nothing.
template <typename E>
std::optional<E> enum_from_name(const QString &name)
{
    const std::optional<int> value = usertypes_detail::member_value(QMetaEnum::fromType<E>(), name);
    if (!value)
        return std::nullopt;
    return static_cast<E>(*value);
}

// All member names in declaration order.
template <typename E>
QStringList enum_names()
{
    return usertypes_detail::member_names(QMetaEnum::fromType<E>());
}

// The "not given" marker, distinct from a null value. Travels in QVariants
// as well (unset_variant(), is_unset()).
struct Unset
{
    constexpr bool operator==(Unset) const noexcept { return true; }
    constexpr bool operator!=(Unset) const noexcept { return false; }
    static QString text() { return QStringLiteral("<UNSET>"); }
};

inline constexpr Unset UNSET{};

QVariant unset_variant();
bool is_unset(const QVariant &value);

// The answer to a user_pwd question.
struct UserPassword
{
    QString user;
    QString password;

    bool operator==(const UserPassword &other) const
    {
        return user == other.user && password == other.password;
    }
};

// Registers the shared types with Qt's meta-type system, so they can be
// used in queued connections and signal spies. Safe to call repeatedly.
void register_metatypes();

// A QTimer with a name (default "unnamed"), which is also its object name.
// Intervals must fit a signed 32-bit integer; anything larger is a
// programming error instead of a silently truncated interval.
class Timer : public QTimer
{
    Q_OBJECT

public:
    explicit Timer(QObject *parent = nullptr, const QString &name = QString());

    QString name() const { return objectName(); }

    // These hide QTimer's int versions so that every interval is checked.
    void setInterval(qint64 msec);
    void start(qint64 msec);
    void start();

private:
    static int checked_interval(qint64 msec);
};

// A navigation about to happen. Receivers set `accepted` to false to block it.
struct NavigationRequest
{
    Q_GADGET

public:
    enum class Type {
        link_clicked = 1,
        typed = 2,
        form_submitted = 3,
        form_resubmitted = 4,
        back_forward = 5,
        reloaded = 6,
        redirect = 7,
        other = 8,
    };
    Q_ENUM(Type)

    QUrl url;
    Type navigation_type = Type::other;
    bool is_main_frame = true;
    bool accepted = true;
};

// A backend's certificate error.
class AbstractCertificateErrorWrapper
{
public:
    virtual ~AbstractCertificateErrorWrapper() = default;

    virtual QString text() const = 0;
    virtual bool is_overridable() const = 0;
    // The error as HTML; by default the escaped text in one paragraph.
    virtual QString html() const;
};

// A question to the user. The creator owns it and releases it with
// deleteLater() after `completed`.
class Question : public QObject
{
    Q_OBJECT

public:
    explicit Question(QObject *parent = nullptr);

    tarn::usertypes::PromptMode mode() const { return m_mode; }
    void set_mode(tarn::usertypes::PromptMode mode) { m_mode = mode; }

    // yesno: null (no default), true or false; text: a default text;
    // user_pwd: a default user name.
    const QVariant &default_value() const { return m_default; }
    void set_default_value(const QVariant &value) { m_default = value; }

    const QString &title() const { return m_title; }
    void set_title(const QString &title) { m_title = title; }

    // The text is rich text, shown as given: every value inserted into it
    // must be HTML-escaped (message::rich_text() builds it that way).
    const QString &text() const { return m_text; }
    void set_text(const QString &text) { m_text = text; }

    const QString &url() const { return m_url; }
    void set_url(const QString &url) { m_url = url; }

    // Name of a boolean setting to set when the user answers "always" or
    // "never".
    const QString &option() const { return m_option; }
    void set_option(const QString &option) { m_option = option; }

    // The answer: a bool for yesno, a QString for text and download, a
    // UserPassword for user_pwd; null until answered.
    const QVariant &answer() const { return m_answer; }
    void set_answer(const QVariant &answer) { m_answer = answer; }

    bool is_aborted() const { return m_is_aborted; }
    // Whether `completed` was emitted (answered, cancelled or aborted).
    bool is_completed() const { return m_is_completed; }

    // Set when another question interrupted this one.
    bool interrupted() const { return m_interrupted; }
    void set_interrupted(bool interrupted) { m_interrupted = interrupted; }

public Q_SLOTS:
    // The user answered: `answered`, for yesno also `answered_yes` or
    // `answered_no`, then `completed`.
    void done();
    // The user cancelled: `cancelled`, then `completed`.
    void cancel();
    // The program withdrew the question: `aborted`, then `completed`; a
    // second abort only logs.
    void abort();

Q_SIGNALS:
    void answered(const QVariant &answer);
    void cancelled();
    void aborted();
    void answered_yes();
    void answered_no();
    void completed();

private:
    tarn::usertypes::PromptMode m_mode = tarn::usertypes::PromptMode::yesno;
    QVariant m_default;
    QString m_title;
    QString m_text;
    QString m_url;
    QString m_option;
    QVariant m_answer;
    bool m_is_aborted = false;
    bool m_is_completed = false;
    bool m_interrupted = false;
};

}  // namespace usertypes
}  // namespace tarn

Q_DECLARE_METATYPE(tarn::usertypes::Unset)
Q_DECLARE_METATYPE(tarn::usertypes::UserPassword)
Q_DECLARE_METATYPE(tarn::usertypes::NavigationRequest)
