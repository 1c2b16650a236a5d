#include "misc/lineparser.h"

#include "config/config.h"
#include "utils/error.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace tarn {

namespace lineparser_detail {

QString strerror_text()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Splits file content into lines without their endings; a final line
// ending does not start another line.
QStringList split_lines(const QString &content, bool binary)
{
    if (content.isEmpty())
        return {};
    static const QRegularExpression text_endings(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = binary ? content.split(QLatin1Char('\n'))
                               : content.split(text_endings);
    // "a\nb\n" splits into "a", "b", "": the last piece is no line.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace lineparser_detail

// ---------------------------------------------------------------- LineParser

LineParser::OpenGuard::OpenGuard(LineParser &parser) : m_parser(parser)
{
    if (m_parser.m_opened)
        throw FileError(QStringLiteral("Refusing to double-open LineParser."));
    m_parser.m_opened = true;
}

LineParser::OpenGuard::~OpenGuard()
{
    m_parser.m_opened = false;
}

LineParser::LineParser(const QString &directory, const QString &filename, bool binary,
                       QObject *parent)
    : QObject(parent),
      m_directory(directory),
      m_path(QDir(directory).filePath(filename)),
      m_binary(binary),
      m_data(std::make_shared<QStringList>())
{
    setObjectName(QStringLiteral("LineParser(%1)").arg(filename));
    if (QFileInfo::exists(m_path))
        read();
}

void LineParser::read()
{
    const OpenGuard guard(*this);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("%1: '%2'").arg(file.errorString(), m_path));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("%1: '%2'").arg(file.errorString(), m_path));
    const QString content = m_binary ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    *m_data = lineparser_detail::split_lines(content, m_binary);
}

void LineParser::prepare_save() const
{
    if (QFileInfo(m_directory).isDir())
        return;
    const QString parent = QFileInfo(m_directory).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw FileError(QStringLiteral("Failed to create directory '%1': %2")
                            .arg(parent, lineparser_detail::strerror_text()));
    }
    if (::mkdir(QFile::encodeName(m_directory).constData(), 0755) != 0 && errno != EEXIST) {
        throw FileError(QStringLiteral("Failed to create directory '%1': %2")
                            .arg(m_directory, lineparser_detail::strerror_text()));
    }
}

void LineParser::write_lines(const QStringList &lines)
{
    const OpenGuard guard(*this);
    QString content;
    for (const QString &line : lines)
        content += line + QLatin1Char('\n');
    if (m_binary) {
        for (const QChar c : qAsConst(content)) {
            if (c.unicode() > 0xff)
                throw ProgrammingError(
                    QStringLiteral("A line of the binary file %1 holds a character beyond one byte")
                        .arg(m_path));
        }
        SaveFile file = savefile_open(m_path, SaveFile::Mode::Binary);
        file.write(content.toLatin1());
        file.commit();
    } else {
        SaveFile file = savefile_open(m_path);
        file.write(content);
        file.commit();
    }
}

void LineParser::save()
{
    prepare_save();
    write_lines(data());
}

void LineParser::clear()
{
    data().clear();
    save();
}

// ---------------------------------------------------------------- LimitLineParser

LimitLineParser::LimitLineParser(const QString &directory, const QString &filename,
                                 const QString &limit_option, bool binary, QObject *parent)
    : LineParser(directory, filename, binary, parent), m_limit_option(limit_option)
{
    config::on_change(m_limit_option, this, [this] { on_limit_changed(); });
}

QStringList LimitLineParser::limited(const QStringList &lines, int limit)
{
    if (limit < 0)
        return lines.mid(-limit);
    return lines.mid(qMax(0, lines.size() - limit));
}

int LimitLineParser::limit() const
{
    return config::instance().get(m_limit_option).toInt();
}

void LimitLineParser::save()
{
    const int count = limit();
    if (count == 0)
        return;
    prepare_save();
    write_lines(limited(data(), count));
}

void LimitLineParser::on_limit_changed()
{
    if (limit() != 0 || !QFileInfo::exists(path()))
        return;
    QFile file(path());
    if (file.remove())
        TLOG_DEBUG(log::save(), QStringLiteral("Deleted %1 as %2 is 0").arg(path(), m_limit_option));
    else
        message::error(QStringLiteral("Failed to delete %1: %2").arg(path(), file.errorString()));
}

}  // namespace tarn
