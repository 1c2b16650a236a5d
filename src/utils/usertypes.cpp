/*
 * Backs the enum name templates of the header, the UNSET marker, the range-checked Timer and the
 * life cycle of a Question. The templates pass a QMetaEnum to the helpers here, which share
 * key_to_name so that both directions use the same spelling. A Question ends through done, cancel
 * or abort; each emits its specific signal first, then sets the completed flag and emits
 * `completed` last.
 */
#include "utils/usertypes.h"

#include "utils/error.h"
#include "utils/log.h"

#include <limits>

namespace tarn {
namespace usertypes {

namespace usertypes_detail {

// Members that clash with C++ keywords carry a trailing underscore in code.
QString key_to_name(const char *key)
{
    QString name = QString::fromLatin1(key);
    // Drops one underscore at most: "register_" becomes "register", while "set_mark" stays as it
    // is.
    if (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    return name;
}

QString member_name(const QMetaEnum &meta, int value)
{
    const char *key = meta.valueToKey(value);
    return key ? key_to_name(key) : QString();
}

std::optional<int> member_value(const QMetaEnum &meta, const QString &name)
{
    // QMetaEnum::keyToValue knows only the raw keys and would miss "register", so the cleaned
    // names are compared one by one.
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (key_to_name(meta.key(i)) == name)
            return meta.value(i);
    }
    return std::nullopt;
}

QStringList member_names(const QMetaEnum &meta)
{
    QStringList names;
    for (int i = 0; i < meta.keyCount(); ++i)
        names << key_to_name(meta.key(i));
    return names;
}

}  // namespace usertypes_detail

QVariant unset_variant()
{
    return QVariant::fromValue(UNSET);
}

bool is_unset(const QVariant &value)
{
    // Compares the type alone, so a null QVariant is not taken for the marker.
    return value.userType() == qMetaTypeId<Unset>();
}

void register_metatypes()
{
    qRegisterMetaType<KeyMode>();
    qRegisterMetaType<Exit>();
    qRegisterMetaType<PromptMode>();
    qRegisterMetaType<ClickTarget>();
    qRegisterMetaType<LoadStatus>();
    qRegisterMetaType<Backend>();
    qRegisterMetaType<JsWorld>();
    qRegisterMetaType<JsLogLevel>();
    qRegisterMetaType<MessageLevel>();
    qRegisterMetaType<IgnoreCase>();
    qRegisterMetaType<CommandValue>();
    qRegisterMetaType<Unset>();
    qRegisterMetaType<UserPassword>();
    qRegisterMetaType<NavigationRequest>();
    qRegisterMetaType<Question *>();
}

// ---------------------------------------------------------------- Timer

Timer::Timer(QObject *parent, const QString &name) : QTimer(parent)
{
    setObjectName(name.isEmpty() ? QStringLiteral("unnamed") : name);
}

int Timer::checked_interval(qint64 msec)
{
    // The 64-bit parameter lets the full value arrive here: 3000000000 exceeds the maximum of
    // 2147483647 and throws, where a plain narrowing would typically give -1294967296.
    if (msec < std::numeric_limits<qint32>::min() || msec > std::numeric_limits<qint32>::max()) {
        throw ProgrammingError(QStringLiteral("Interval %1 does not fit a 32-bit integer!")
                                   .arg(msec));
    }
    return static_cast<int>(msec);
}

void Timer::setInterval(qint64 msec)
{
    QTimer::setInterval(checked_interval(msec));
}

void Timer::start(qint64 msec)
{
    // The check runs first, so a rejected interval leaves the timer as it was.
    QTimer::start(checked_interval(msec));
}

void Timer::start()
{
    // Needed because the overload above hides every QTimer::start, including the one that reuses
    // the current interval.
    QTimer::start();
}

// ---------------------------------------------------------------- certificate errors

QString AbstractCertificateErrorWrapper::html() const
{
    // Escaping makes markup characters in the error text show up literally.
    return QStringLiteral("<p>") + text().toHtmlEscaped() + QStringLiteral("</p>");
}

// ---------------------------------------------------------------- Question

Question::Question(QObject *parent) : QObject(parent) {}

void Question::done()
{
    // The answer has to be set before this call. For yesno, an answer that is still null converts
    // to false and so counts as "no".
    Q_EMIT answered(m_answer);
    if (m_mode == PromptMode::yesno) {
        if (m_answer.toBool())
            Q_EMIT answered_yes();
        else
            Q_EMIT answered_no();
    }
    // Set before the signal, so slots on `completed` see is_completed() as true, while those on
    // `answered` still see false.
    m_is_completed = true;
    Q_EMIT completed();
}

void Question::cancel()
{
    Q_EMIT cancelled();
    m_is_completed = true;
    Q_EMIT completed();
}

void Question::abort()
{
    if (m_is_aborted) {
        TLOG_DEBUG(log::misc(), QStringLiteral("Question was already aborted"));
        return;
    }
    // Set before emitting, so a slot that calls abort() again returns early instead of recursing.
    m_is_aborted = true;
    Q_EMIT aborted();
    m_is_completed = true;
    Q_EMIT completed();
}

}  // namespace usertypes
}  // namespace tarn
