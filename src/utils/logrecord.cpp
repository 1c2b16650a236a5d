/*
 * Creates log records and turns them into text for the sinks. LogRecord::make() stamps the time
 * and derives the module from the source path; format_record() later chooses between plain text,
 * an HTML table row and JSON. A Painter supplies the colour codes for the chosen markup, so one
 * text layout serves coloured and plain output. Nothing here takes a lock.
 */
#include "utils/logrecord.h"

#include "utils/utils.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace tarn::log {

namespace logrecord_detail {

// The terminal colours; an escape is the SGR code 30 plus the index.
enum class Colour { Black, Red, Green, Yellow, Blue, Purple, Cyan, White };

// The enum value is the index into the names, so both lists must keep the same order, and a new
// colour needs an entry in each.
QLatin1String colour_name(Colour colour)
{
    static const char *const names[] = {"black", "red",    "green", "yellow",
                                        "blue",  "purple", "cyan",  "white"};
    return QLatin1String(names[static_cast<int>(colour)]);
}

// How colours and the reset turn into text.
enum class Markup { None, Ansi, Html };

struct Painter
{
    Markup markup;

    // Red has index 1 and gives the ANSI code 31; White, index 7, gives 37. Without markup the
    // result is empty, so callers can paint unconditionally.
    QString open(Colour colour) const
    {
        switch (markup) {
        case Markup::None:
            return QString();
        case Markup::Ansi:
            return QStringLiteral("\033[%1m").arg(30 + static_cast<int>(colour));
        case Markup::Html:
            break;
        }
        return QStringLiteral("<font color=\"%1\">").arg(colour_name(colour));
    }

    // Belongs to exactly one earlier open(): in HTML an extra call would write a closing tag
    // without a partner.
    QString reset() const
    {
        switch (markup) {
        case Markup::None:
            return QString();
        case Markup::Ansi:
            return QStringLiteral("\033[0m");
        case Markup::Html:
            break;
        }
        return QStringLiteral("</font>");
    }
};

Colour level_colour(Level level)
{
    switch (level) {
    case Level::VDebug:
    case Level::Debug:
        return Colour::White;
    case Level::Info:
        return Colour::Green;
    case Level::Warning:
        return Colour::Yellow;
    case Level::Error:
    case Level::Critical:
        break;
    }
    return Colour::Red;
}

QString padded(const QString &text, int width)
{
    // The last argument turns truncation off: a text longer than the width stays whole and shifts
    // the columns after it.
    return text.leftJustified(width, QLatin1Char(' '), false);
}

QString location(const LogRecord &record)
{
    return record.module + QLatin1Char(':') + record.func_name + QLatin1Char(':') +
           QString::number(record.lineno);
}

// The lines of an attached exception and stack, each block after a newline.
QString attachments(const LogRecord &record)
{
    QString text;
    if (!record.exc_text.isEmpty())
        text += QLatin1Char('\n') + record.exc_text;
    if (!record.stack.isEmpty())
        text += QStringLiteral("\nStack (most recent call last):\n") + record.stack;
    return text;
}

QString format_text(const LogRecord &record, bool extended, const Painter &paint)
{
    const Colour colour = level_colour(record.level);
    // The level colour opened at the end here is closed in both branches, right after the level
    // name. The extended layout opens it again for the message; the simple one leaves the message
    // uncoloured.
    QString out = paint.open(Colour::Green) + padded(record.asctime(), 8) + paint.reset() +
                  QLatin1Char(' ') + paint.open(colour);
    if (extended) {
        out += padded(record.level_name(), 8) + paint.reset() + QLatin1Char(' ') +
               paint.open(Colour::Cyan) + padded(record.name, 10) + QLatin1Char(' ') +
               location(record) + paint.reset() + QLatin1Char(' ') + paint.open(colour) +
               record.message + paint.reset();
    } else {
        out += record.level_name() + paint.reset() + QStringLiteral(": ") + record.message;
    }
    // Exception and stack come after the last reset, so they stay uncoloured in a terminal.
    return out + attachments(record);
}

// Each cell's colour tag is closed inside the cell, so the row is balanced.
QString format_html(const LogRecord &record)
{
    const Painter paint{Markup::Html};
    // The text is escaped before the tags are put around it, so the tags themselves stay intact.
    // The pre element keeps the line breaks of an attached stack.
    const auto cell = [&paint](Colour colour, const QString &text) {
        return QStringLiteral("<td><pre>") + paint.open(colour) + tarn::html_escape(text) +
               paint.reset() + QStringLiteral("</pre></td>");
    };
    const Colour colour = level_colour(record.level);
    return QStringLiteral("<tr>") + cell(Colour::Green, record.asctime()) +
           cell(colour, record.level_name()) + cell(Colour::Cyan, record.name) +
           cell(Colour::Cyan, location(record)) + cell(colour, record.message + attachments(record)) +
           QStringLiteral("</tr>");
}

QString format_json(const LogRecord &record)
{
    QJsonObject object{
        {QStringLiteral("created"), record.created()},
        {QStringLiteral("msecs"), record.msecs()},
        {QStringLiteral("levelname"), record.level_name()},
        {QStringLiteral("name"), record.name},
        {QStringLiteral("module"), record.module},
        {QStringLiteral("funcName"), record.func_name},
        {QStringLiteral("lineno"), record.lineno},
        {QStringLiteral("levelno"), static_cast<int>(record.level)},
        {QStringLiteral("message"), record.message},
    };
    // The key is left out when there is no exception, so readers of the JSON must treat it as
    // optional.
    if (!record.exc_text.isEmpty())
        object.insert(QStringLiteral("traceback"), record.exc_text);
    // Compact output adds no line breaks, and JSON escapes those inside strings, so a record stays
    // on one line even with a traceback.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace logrecord_detail

QString module_name(const char *file)
{
    if (!file || !*file)
        return QStringLiteral("none");
    // The directories are cut off first so that a dot in a folder name is not taken for the
    // extension. In "src/a.b/log.cpp" the base is "log.cpp", its dot is at offset 3 and the result
    // is "log".
    const char *base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    const char *dot = std::strrchr(base, '.');
    // A dot at the very start is not an extension, so ".profile" stays whole; of several dots the
    // last one counts, so "x.tar.gz" gives "x.tar".
    const int length = dot && dot != base ? static_cast<int>(dot - base)
                                          : static_cast<int>(std::strlen(base));
    return QString::fromUtf8(base, length);
}

// The C strings are converted here and need not outlive the call. The line is stored as given, so
// callers pass -1 when they do not know it, and exc_text and stack stay empty for the caller to
// fill.
LogRecord LogRecord::make(QString name, Level level, QString message, const char *file,
                          const char *func, int line)
{
    LogRecord record;
    record.created_ms = QDateTime::currentMSecsSinceEpoch();
    record.level = level;
    record.name = std::move(name);
    record.module = module_name(file);
    record.func_name = func && *func ? QString::fromUtf8(func) : QStringLiteral("none");
    record.lineno = line;
    record.message = std::move(message);
    return record;
}

QString LogRecord::category() const
{
    // In "network.dns" the dot is at 7, which gives "network". Filters compare this part, so one
    // entry covers a logger and its dotted children.
    const int dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString LogRecord::asctime() const
{
    return QDateTime::fromMSecsSinceEpoch(created_ms).time().toString(QStringLiteral("HH:mm:ss"));
}

QString format_record(const LogRecord &record, LogFormat format, bool color)
{
    using namespace logrecord_detail;
    const Painter paint{color ? Markup::Ansi : Markup::None};
    switch (format) {
    case LogFormat::Simple:
        return format_text(record, false, paint);
    case LogFormat::Extended:
        return format_text(record, true, paint);
    case LogFormat::Html:
        return format_html(record);
    case LogFormat::Json:
        break;
    }
    return format_json(record);
}

}  // namespace tarn::log
