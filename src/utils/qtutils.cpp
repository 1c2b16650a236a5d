/*
 * Helpers that turn bad Qt state into exceptions: each checks its input or a status first and
 * throws before a wrong result can travel further. The version check compares parsed numbers, the
 * integer bounds feed the range-check template in the header, and the stream check brackets the
 * header's serialisation templates. Colour mixing picks a getter and setter pair for the colour
 * space, and the event loop guards itself with a flag.
 */
#include "utils/qtutils.h"

#include "utils/version.h"

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace tarn {

bool version_check(const QString &version, bool exact, bool compiled)
{
    return version_check(version, exact, compiled, QString::fromLatin1(qVersion()),
                         QStringLiteral(QT_VERSION_STR));
}

bool version_check(const QString &version, bool exact, bool compiled, const QString &runtime_qt,
                   const QString &compiled_qt)
{
    // `compiled` defaults to true, so a caller asking for an exact match must pass false for it
    // explicitly.
    if (compiled && exact)
        throw ProgrammingError(QStringLiteral("version_check: compiled and exact can't be combined"));
    const VersionNumber wanted = VersionNumber::parse(version);
    const auto satisfies = [&](const QString &have) {
        const VersionNumber actual = VersionNumber::parse(have);
        return exact ? actual == wanted : actual >= wanted;
    };
    // For "5.14" with 5.15 at run time and 5.12 at build time, this is false with `compiled` and
    // true without.
    return satisfies(runtime_qt) && (!compiled || satisfies(compiled_qt));
}

QString int_type_name(IntType type)
{
    return type == IntType::Int ? QStringLiteral("int") : QStringLiteral("int64");
}

qint64 int_type_min(IntType type)
{
    return type == IntType::Int ? std::numeric_limits<qint32>::min()
                                : std::numeric_limits<qint64>::min();
}

qint64 int_type_max(IntType type)
{
    return type == IntType::Int ? std::numeric_limits<qint32>::max()
                                : std::numeric_limits<qint64>::max();
}

namespace qtutils_detail {

// Takes the value as text so that one plain function serves every number type of the template.
void throw_overflow(const QString &value, IntType type)
{
    throw OverflowError(QStringLiteral("Value %1 does not fit into %2 (%3 to %4)!")
                            .arg(value, int_type_name(type))
                            .arg(int_type_min(type))
                            .arg(int_type_max(type)));
}

// Reading and setting the four components of a colour in one colour space.
struct ColorSpaceAccess
{
    void (QColor::*get)(int *, int *, int *, int *) const;
    void (QColor::*set)(int, int, int, int);
};

ColorSpaceAccess color_space_access(QColor::Spec spec)
{
    switch (spec) {
    case QColor::Rgb:
        return {&QColor::getRgb, &QColor::setRgb};
    case QColor::Hsv:
        return {&QColor::getHsv, &QColor::setHsv};
    case QColor::Hsl:
        return {&QColor::getHsl, &QColor::setHsl};
    // Cmyk ends up here too: with alpha it has five components, which the four-component accessors
    // can't carry.
    default:
        break;
    }
    throw ProgrammingError(QStringLiteral("Colours can't be interpolated in colour space %1").arg(spec));
}

}  // namespace qtutils_detail

void check_qdatastream(const QDataStream &stream)
{
    switch (stream.status()) {
    case QDataStream::Ok:
        return;
    case QDataStream::ReadPastEnd:
        throw FileError(QStringLiteral(
            "The data stream has read past the end of the data in the underlying device."));
    case QDataStream::ReadCorruptData:
        throw FileError(QStringLiteral("The data stream has read corrupt data."));
    case QDataStream::WriteFailed:
        throw FileError(QStringLiteral("The data stream cannot write to the underlying device."));
    }
    // Reached only for a status value outside the cases above.
    throw FileError(QStringLiteral("The data stream has an unknown status %1.").arg(stream.status()));
}

QString qcolor_to_qsscolor(const QColor &color)
{
    // An invalid colour would otherwise come out as plain black.
    ensure_valid(color);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QColor interpolate_color(const QColor &start, const QColor &end, int percent,
                         std::optional<QColor::Spec> colorspace)
{
    ensure_valid(start);
    ensure_valid(end);
    // Checked before the branch below, so a bad percent fails even without a colour space.
    if (percent < 0 || percent > 100)
        throw ValueError(QStringLiteral("percent needs to be between 0 and 100!"));
    if (!colorspace)
        return percent == 100 ? end : start;

    const auto access = qtutils_detail::color_space_access(*colorspace);
    int from[4];
    int to[4];
    (start.*access.get)(&from[0], &from[1], &from[2], &from[3]);
    (end.*access.get)(&to[0], &to[1], &to[2], &to[3]);
    int mixed[4];
    // The division is done in floating point to keep the fraction: 0 to 255 at 50 percent is 127.5
    // and gives 128, while 0 to 5 is 2.5 and gives 2. Hue is mixed as a plain number, so 350 to 10
    // at 50 percent gives 180.
    for (int i = 0; i < 4; ++i) {
        // nearbyint rounds half to even in the default rounding mode.
        mixed[i] = static_cast<int>(
            std::nearbyint(from[i] + static_cast<double>(to[i] - from[i]) * percent / 100.0));
    }
    QColor result;
    (result.*access.set)(mixed[0], mixed[1], mixed[2], mixed[3]);
    // The setter left the result in the mixing colour space; callers get the model of `start`
    // back.
    result = result.convertTo(start.spec());
    ensure_valid(result);
    return result;
}

int EventLoop::exec(QEventLoop::ProcessEventsFlags flags)
{
    // Must come before Reset exists: a refused nested call then leaves the flag set for the run
    // still in progress.
    if (m_executing)
        throw ProgrammingError(QStringLiteral("Eventloop is already running!"));
    m_executing = true;
    // Clears the flag on every way out, including an exception, so the loop can be run again.
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_executing};
    // QEventLoop::exec() is not virtual, so a call through a QEventLoop pointer bypasses this
    // guard.
    return QEventLoop::exec(flags);
}

}  // namespace tarn
