/*
 * Checks the helpers for Qt values: range checks on numbers, validity checks on Qt objects,
 * serialization through QDataStream, colour conversion and interpolation, and an event loop that
 * refuses to be nested. Failures are expected as typed exceptions, and error_text turns one into
 * its text, so that a single expectation covers both the class and the message. Interpolation runs
 * from a parameter table, the other tests keep their cases inline, and no state passes from one
 * test to the next.
 */
#include "utils/qtutils.h"

#include <QBuffer>
#include <QColor>
#include <QRect>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace tarn::test_qtvalues {

// The template argument picks the one exception class that is caught. An exception of another
// class passes through and fails the test, and a call that throws nothing yields "<no error>",
// which then shows up as a readable mismatch.
template <typename E>
std::string error_text(const std::function<void()> &call)
{
    try {
        call();
    } catch (const E &e) {
        return e.text().toStdString();
    }
    return "<no error>";
}

// ---- check_overflow ---------------------------------------------------------

TEST(UtilsQtValuesOverflow, IntegersWithinAndBeyondBounds)
{
    struct Case
    {
        qint64 value;
        IntType type;
        // Equal to value when the value fits, so this field also tells whether the throwing form
        // has to throw.
        qint64 clamped;
    };
    // The 32-bit limits are widened to qint64 so that int_max + 1 and int_min - 1 below are
    // computed without overflow.
    constexpr qint64 int_max = std::numeric_limits<qint32>::max();
    constexpr qint64 int_min = std::numeric_limits<qint32>::min();
    constexpr qint64 int64_max = std::numeric_limits<qint64>::max();
    constexpr qint64 int64_min = std::numeric_limits<qint64>::min();
    const Case cases[] = {
        {0, IntType::Int, 0},
        {int_max, IntType::Int, int_max},
        {int_min, IntType::Int, int_min},
        {int_max + 1, IntType::Int, int_max},
        {int_min - 1, IntType::Int, int_min},
        {int64_max, IntType::Int, int_max},
        {int64_max, IntType::Int64, int64_max},
        {int64_min, IntType::Int64, int64_min},
    };
    for (const Case &c : cases) {
        // With false as the third argument the result is clamped to the nearest bound instead of
        // throwing: 2147483648 as Int gives 2147483647.
        EXPECT_EQ(check_overflow(c.value, c.type, false), c.clamped) << c.value;
        if (c.clamped == c.value)
            EXPECT_EQ(check_overflow(c.value, c.type), c.value);
        else
            EXPECT_THROW(check_overflow(c.value, c.type), OverflowError) << c.value;
    }
}

TEST(UtilsQtValuesOverflow, OtherNumberTypes)
{
    EXPECT_EQ(check_overflow(quint64(5), IntType::Int64), quint64(5));
    // The largest quint64 would become -1 if it were cast to qint64 and would then seem to fit, so
    // the comparison has to respect the unsigned type.
    EXPECT_THROW(check_overflow(std::numeric_limits<quint64>::max(), IntType::Int64), OverflowError);
    EXPECT_EQ(check_overflow(std::numeric_limits<quint64>::max(), IntType::Int64, false),
              quint64(std::numeric_limits<qint64>::max()));
    // A fraction inside the bounds comes back unchanged; the check does not round to an integer.
    EXPECT_EQ(check_overflow(1.5, IntType::Int), 1.5);
    // 1e19 lies above the int64 maximum of about 9.22e18.
    EXPECT_THROW(check_overflow(1e19, IntType::Int64), OverflowError);
    // Clamping a double returns a double: -3e9 is below the int minimum and becomes exactly that
    // minimum.
    EXPECT_EQ(check_overflow(-3e9, IntType::Int, false), -2147483648.0);
    EXPECT_EQ(check_overflow(42, IntType::Int), 42);
}

TEST(UtilsQtValuesOverflow, Message)
{
    // The value is one above the int maximum, and the message has to name the value, the type and
    // both bounds.
    EXPECT_EQ(error_text<OverflowError>([] { check_overflow(qint64(2147483648), IntType::Int); }),
              "Value 2147483648 does not fit into int (-2147483648 to 2147483647)!");
    EXPECT_EQ(int_type_name(IntType::Int).toStdString(), "int");
    EXPECT_EQ(int_type_name(IntType::Int64).toStdString(), "int64");
    EXPECT_EQ(OverflowError(QString()).type_name().toStdString(), "OverflowError");
}

// ---- ensure_valid ---------------------------------------------------------------

TEST(UtilsQtValuesEnsureValid, ValidObjectsPass)
{
    EXPECT_NO_THROW(ensure_valid(QUrl(QStringLiteral("http://example.com/"))));
    EXPECT_NO_THROW(ensure_valid(QColor(Qt::red)));
    EXPECT_NO_THROW(ensure_valid(QRect(0, 0, 10, 10)));
}

TEST(UtilsQtValuesEnsureValid, InvalidObjectsAreNamed)
{
    // Default-constructed objects are invalid in Qt. A null QRect has width and height 0, which is
    // the size shown in its message.
    EXPECT_EQ(error_text<QtValueError>([] { ensure_valid(QColor()); }), "QColor(Invalid) is not valid");
    EXPECT_EQ(error_text<QtValueError>([] { ensure_valid(QRect()); }), "QRect(0,0 0x0) is not valid");
    EXPECT_EQ(error_text<QtValueError>([] { ensure_valid(QUrl()); }), "QUrl(\"\") is not valid");
    // A URL tells why it is invalid.
    const QUrl broken(QStringLiteral("http://exa mple.com"));
    // Guards the premise: if Qt accepted a space in the host, the next expectation would test
    // nothing useful.
    ASSERT_FALSE(broken.isValid());
    // The reason is read from errorString() rather than spelled out, so the test does not depend
    // on Qt's wording.
    EXPECT_EQ(error_text<QtValueError>([&] { ensure_valid(broken); }),
              ("QUrl(\"\") is not valid: " + broken.errorString()).toStdString());
}

// ---- serialize / deserialize ----------------------------------------------------

TEST(UtilsQtValuesSerialize, RoundTrips)
{
    const QUrl url(QStringLiteral("https://example.com/päth?q=1#frag"));
    QUrl url_back;
    deserialize(serialize(url), url_back);
    EXPECT_EQ(url_back, url);

    // The explicit length of 9 is needed because the data starts with a NUL byte, where a plain C
    // string would end.
    const QByteArray bytes("\x00\xff binary", 9);
    QByteArray bytes_back;
    deserialize(serialize(bytes), bytes_back);
    EXPECT_EQ(bytes_back, bytes);
}

TEST(UtilsQtValuesSerialize, BadStreamsAreFileErrors)
{
    const std::string past_end = "The data stream has read past the end of the data in the underlying device.";
    EXPECT_EQ(error_text<FileError>([] {
                  QByteArray out;
                  // A serialized QByteArray is a 4-byte length followed by the data. Cutting at 6
                  // bytes keeps the length 9 but only two of the nine data bytes, so the read runs
                  // off the end.
                  deserialize(serialize(QByteArray("full data")).left(6), out);
              }),
              past_end);
    EXPECT_EQ(error_text<FileError>([] {
                  QString out;
                  // The prefix announces 3 bytes, while UTF-16 needs an even number. The literal
                  // is split because "abc" would otherwise be read as part of the hex escape.
                  deserialize(QByteArray("\x00\x00\x00\x03" "abc", 7), out);  // odd UTF-16 length
              }),
              "The data stream has read corrupt data.");
    EXPECT_EQ(error_text<FileError>([] {
                  QBuffer buffer;
                  // Opening the buffer for reading only makes the write fail in the device, not in
                  // the serialization itself.
                  buffer.open(QIODevice::ReadOnly);
                  QDataStream stream(&buffer);
                  serialize_stream(stream, QUrl(QStringLiteral("http://example.com/")));
              }),
              "The data stream cannot write to the underlying device.");
}

TEST(UtilsQtValuesSerialize, StatusIsCheckedBefore)
{
    QByteArray data = serialize(QByteArray("payload"));
    QDataStream stream(data);
    // The data is complete, so only the status set here can cause the error. The stream must be
    // checked before reading, which is why out stays empty.
    stream.setStatus(QDataStream::ReadPastEnd);
    QByteArray out;
    EXPECT_THROW(deserialize_stream(stream, out), FileError);
    EXPECT_TRUE(out.isEmpty());
}

// ---- Colours --------------------------------------------------------------------

TEST(UtilsQtValuesColor, QssColor)
{
    // Four different values reveal swapped channels, and alpha is written on the 0 to 255 scale.
    EXPECT_EQ(qcolor_to_qsscolor(QColor(1, 2, 3, 4)).toStdString(), "rgba(1, 2, 3, 4)");
    EXPECT_EQ(qcolor_to_qsscolor(QColor(Qt::red)).toStdString(), "rgba(255, 0, 0, 255)");
    EXPECT_THROW(qcolor_to_qsscolor(QColor()), QtValueError);
}

struct InterpolateCase
{
    const char *what;
    QColor start;
    QColor end;
    int percent;
    // Without a value there is no blending: the start colour holds up to 99 percent and the end
    // colour applies at 100.
    std::optional<QColor::Spec> colorspace;
    QColor expected;
};

class UtilsQtValuesInterpolate : public ::testing::TestWithParam<InterpolateCase>
{
};

TEST_P(UtilsQtValuesInterpolate, Interpolates)
{
    const InterpolateCase &c = GetParam();
    const QColor result = interpolate_color(c.start, c.end, c.percent, c.colorspace);
    // Comparing through rgba() brings both colours to 8-bit RGB, so the spec and the finer
    // internal precision of QColor do not matter here.
    EXPECT_EQ(result.rgba(), c.expected.rgba())
        << c.what << ": " << qcolor_to_qsscolor(result).toStdString();
    // The result is converted back to the start colour's spec, even when the blending went through
    // another colour space.
    EXPECT_EQ(result.spec(), c.start.spec()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UtilsQtValuesInterpolate,
    ::testing::Values(
        InterpolateCase{"rgb half", Qt::black, Qt::white, 50, QColor::Rgb, QColor(128, 128, 128, 255)},
        InterpolateCase{"rgb start", Qt::black, Qt::white, 0, QColor::Rgb, Qt::black},
        InterpolateCase{"rgb end", Qt::black, Qt::white, 100, QColor::Rgb, Qt::white},
        InterpolateCase{"half to even", QColor(0, 0, 0), QColor(5, 7, 1), 50, QColor::Rgb, QColor(2, 4, 0)},
        InterpolateCase{"alpha", QColor(0, 0, 0, 0), QColor(0, 0, 0, 255), 50, QColor::Rgb, QColor(0, 0, 0, 128)},
        InterpolateCase{"rgb quarter", QColor(0, 0, 0), QColor(100, 200, 40), 25, QColor::Rgb, QColor(25, 50, 10)},
        InterpolateCase{"hsv", QColor::fromHsv(0, 255, 255), QColor::fromHsv(120, 255, 255), 50, QColor::Hsv,
                        QColor::fromHsv(60, 255, 255)},
        InterpolateCase{"hsl", QColor::fromHsl(0, 255, 128), QColor::fromHsl(240, 255, 128), 50, QColor::Hsl,
                        QColor::fromHsl(120, 255, 128)},
        InterpolateCase{"rgb colours through hsv", Qt::red, Qt::blue, 50, QColor::Hsv, QColor(0, 255, 0)},
        InterpolateCase{"no space below 100", Qt::red, Qt::blue, 99, std::nullopt, Qt::red},
        InterpolateCase{"no space at 0", Qt::red, Qt::blue, 0, std::nullopt, Qt::red},
        InterpolateCase{"no space at 100", Qt::red, Qt::blue, 100, std::nullopt, Qt::blue}));

TEST(UtilsQtValuesInterpolateErrors, Rejected)
{
    // The nearest values outside the allowed range on either side.
    for (int percent : {-1, 101}) {
        EXPECT_EQ(error_text<ValueError>([&] { interpolate_color(Qt::black, Qt::white, percent); }),
                  "percent needs to be between 0 and 100!");
    }
    EXPECT_THROW(interpolate_color(QColor(), Qt::white, 50), QtValueError);
    EXPECT_THROW(interpolate_color(Qt::black, QColor(), 50), QtValueError);
    // A colour space that is not supported counts as a caller's mistake and so has its own
    // exception class.
    EXPECT_THROW(interpolate_color(Qt::black, Qt::white, 50, QColor::Cmyk), ProgrammingError);
}

// ---- EventLoop ------------------------------------------------------------------

TEST(UtilsQtValuesEventLoop, RefusesSecondExec)
{
    EventLoop loop;
    std::string nested_error;
    // The timer fires only once the loop is running, so the exec() inside is a nested call. Its
    // exception is caught within the callback because Qt does not support exceptions passing
    // through its event delivery.
    QTimer::singleShot(0, &loop, [&] {
        try {
            loop.exec();
        } catch (const ProgrammingError &e) {
            nested_error = e.what();
        }
        // Ends the outer exec(), which would otherwise never return; 7 becomes its return value.
        loop.exit(7);
    });
    EXPECT_EQ(loop.exec(), 7);
    EXPECT_EQ(nested_error, "Eventloop is already running!");

    // Once it has returned, the loop can run again.
    QTimer::singleShot(0, &loop, [&] { loop.exit(3); });
    EXPECT_EQ(loop.exec(), 3);
}

}  // namespace tarn::test_qtvalues
