#pragma once

// Checks and conversions around Qt values: versions of Qt, integer ranges,
// validity, data-stream serialisation, colours, and a guarded event loop.

#include "utils/error.h"

#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QDebug>
#include <QEventLoop>
#include <QString>

#include <optional>
#include <type_traits>
#include <utility>

namespace tarn {

// A number that does not fit the integer type it is meant for.
class OverflowError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("OverflowError"); }
};

// An invalid Qt value object (URL, colour, rectangle, ...).
class QtValueError : public ValueError
{
public:
    using ValueError::ValueError;
};

// ---- Qt version -------------------------------------------------------------

// Whether the Qt library in use is at least (or, with `exact`, exactly)
// `version`. With `compiled`, the Qt version the program was built against
// must satisfy it too; `compiled` and `exact` together are a programming
// error.
bool version_check(const QString &version, bool exact = false, bool compiled = true);

// The same against given run-time and build-time Qt versions.
bool version_check(const QString &version, bool exact, bool compiled, const QString &runtime_qt,
                   const QString &compiled_qt);

// ---- Integer ranges ---------------------------------------------------------

// The integer types whose range check_overflow() knows.
enum class IntType { Int, Int64 };

// "int" or "int64".
QString int_type_name(IntType type);
qint64 int_type_min(IntType type);
qint64 int_type_max(IntType type);

namespace qtutils_detail {
[[noreturn]] void throw_overflow(const QString &value, IntType type);
}

// `value` when it fits into `type`. Otherwise an OverflowError, or with
// `fatal` false the nearest bound of the type.
template <typename T>
T check_overflow(T value, IntType type, bool fatal = true);

// ---- Validity ---------------------------------------------------------------

// Throws QtValueError "{object} is not valid" (plus ": {error}" when the
// object can tell its error) for an invalid Qt value object.
template <typename T>
void ensure_valid(const T &object);

// ---- Data-stream serialisation ------------------------------------------------

// Throws FileError with Qt's description when the stream's status is not Ok.
void check_qdatastream(const QDataStream &stream);

// Writes/reads `object` with its data-stream operators, checking the stream
// before and after.
template <typename T>
void serialize_stream(QDataStream &stream, const T &object);
template <typename T>
void deserialize_stream(QDataStream &stream, T &object);

// `object` as bytes, and back.
template <typename T>
QByteArray serialize(const T &object);
template <typename T>
void deserialize(const QByteArray &data, T &object);

// ---- Colours ------------------------------------------------------------------

// "rgba(r, g, b, a)" with 0-255 components, for Qt style sheets.
QString qcolor_to_qsscolor(const QColor &color);

// The colour `percent` (0-100) of the way from `start` to `end`, computed per
// component in the given colour space (Rgb, Hsv or Hsl) and returned in
// `start`'s colour model. Without a colour space: `start` below 100 percent,
// `end` at 100. Throws ValueError for a percent outside 0-100.
QColor interpolate_color(const QColor &start, const QColor &end, int percent,
                         std::optional<QColor::Spec> colorspace = QColor::Rgb);

// ---- Event loop ---------------------------------------------------------------

// A nested event loop that refuses to be entered again while it runs.
class EventLoop : public QEventLoop
{
public:
    using QEventLoop::QEventLoop;

    // Runs the loop until exit() or quit(). A ProgrammingError ("Eventloop
    // is already running!") when this loop is running already.
    int exec(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

private:
    bool m_executing = false;
};

}  // namespace tarn

// ---- Template definitions -----------------------------------------------------

namespace tarn::qtutils_detail {

template <typename T, typename = void>
struct HasErrorString : std::false_type {};
template <typename T>
struct HasErrorString<T, std::void_t<decltype(std::declval<const T &>().errorString())>>
    : std::true_type {};

template <typename T>
QString describe(const T &object)
{
    QString text;
    QDebug(&text).nospace() << object;
    return text;
}

template <typename T>
QString number_text(T value)
{
    if constexpr (std::is_floating_point_v<T>)
        return QString::number(static_cast<double>(value));
    else if constexpr (std::is_signed_v<T>)
        return QString::number(static_cast<qint64>(value));
    else
        return QString::number(static_cast<quint64>(value));
}

}  // namespace tarn::qtutils_detail

template <typename T>
T tarn::check_overflow(T value, IntType type, bool fatal)
{
    static_assert(std::is_arithmetic_v<T>, "check_overflow needs a number");
    const qint64 min = int_type_min(type);
    const qint64 max = int_type_max(type);
    bool below = false;
    bool above = false;
    if constexpr (std::is_floating_point_v<T>) {
        // long double holds both 64-bit bounds exactly.
        below = static_cast<long double>(value) < static_cast<long double>(min);
        above = static_cast<long double>(value) > static_cast<long double>(max);
    } else if constexpr (std::is_signed_v<T>) {
        below = static_cast<qint64>(value) < min;
        above = static_cast<qint64>(value) > max;
    } else {
        above = static_cast<quint64>(value) > static_cast<quint64>(max);
    }
    if (!below && !above)
        return value;
    if (fatal)
        qtutils_detail::throw_overflow(qtutils_detail::number_text(value), type);
    return static_cast<T>(below ? min : max);
}

template <typename T>
void tarn::ensure_valid(const T &object)
{
    if (object.isValid())
        return;
    QString text = qtutils_detail::describe(object) + QStringLiteral(" is not valid");
    if constexpr (qtutils_detail::HasErrorString<T>::value) {
        const QString error = object.errorString();
        if (!error.isEmpty())
            text += QStringLiteral(": ") + error;
    }
    throw QtValueError(text);
}

template <typename T>
void tarn::serialize_stream(QDataStream &stream, const T &object)
{
    check_qdatastream(stream);
    stream << object;
    check_qdatastream(stream);
}

template <typename T>
void tarn::deserialize_stream(QDataStream &stream, T &object)
{
    check_qdatastream(stream);
    stream >> object;
    check_qdatastream(stream);
}

template <typename T>
QByteArray tarn::serialize(const T &object)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    serialize_stream(stream, object);
    return data;
}

template <typename T>
void tarn::deserialize(const QByteArray &data, T &object)
{
    QDataStream stream(data);
    deserialize_stream(stream, object);
}
