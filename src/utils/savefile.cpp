/*
 * Wraps QSaveFile so that failures become exceptions and an abandoned write leaves the target
 * alone. The constructor picks the codec and opens the temporary file, text is encoded and passed
 * to the byte overload of write(), and commit() may be called once. A null m_file marks a
 * moved-from object and m_committed a finished one; writing and committing refuse both states.
 * Apart from the class, remove_stale_save_files() finds leftovers purely by name and age.
 */
#include "utils/savefile.h"

#include "utils/error.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTextCodec>

namespace tarn {

SaveFile::SaveFile(const QString &filename, Mode mode, const QByteArray &encoding)
    : m_file(std::make_unique<QSaveFile>(filename)), m_mode(mode)
{
    // The codec is looked up before the file is opened, so an unknown encoding throws before a
    // temporary file exists. In binary mode m_codec stays null.
    if (mode == Mode::Text) {
        m_codec = QTextCodec::codecForName(encoding);
        if (!m_codec)
            throw ProgrammingError(QStringLiteral("Unknown encoding %1").arg(QString::fromLatin1(encoding)));
    }
    QIODevice::OpenMode open_mode = QIODevice::WriteOnly;
    if (mode == Mode::Text)
        open_mode |= QIODevice::Text;
    if (!m_file->open(open_mode))
        throw_error(QString());
}

SaveFile::~SaveFile()
{
    if (m_file && !m_committed)
        m_file->cancelWriting();
}

SaveFile::SaveFile(SaveFile &&other) noexcept
    : m_file(std::move(other.m_file)),
      m_mode(other.m_mode),
      m_codec(other.m_codec),
      m_committed(other.m_committed)
{
}

QString SaveFile::filename() const
{
    return m_file ? m_file->fileName() : QString();
}

void SaveFile::write(const QString &text)
{
    if (m_mode != Mode::Text)
        throw ProgrammingError(QStringLiteral("Writing text to %1, opened in binary mode").arg(filename()));
    // The codec pointer is still set after a move, so a moved-from text file gets as far as the
    // byte overload, which throws.
    write(m_codec->fromUnicode(text));
}

void SaveFile::write(const QByteArray &data)
{
    if (!m_file || m_committed)
        throw ProgrammingError(QStringLiteral("Writing to %1 after its commit").arg(filename()));
    if (m_file->write(data) != data.size())
        throw_error(QString());
}

QIODevice &SaveFile::device()
{
    if (!m_file)
        throw ProgrammingError(QStringLiteral("Using a moved-from SaveFile"));
    return *m_file;
}

void SaveFile::commit()
{
    if (!m_file || m_committed)
        throw ProgrammingError(QStringLiteral("Committing %1 twice").arg(filename()));
    // Set before the attempt, so a failed commit is final too: another write() or commit() throws
    // ProgrammingError instead of trying again.
    m_committed = true;
    if (!m_file->commit())
        throw_error(QStringLiteral("Commit failed!"));
}

void SaveFile::throw_error(const QString &what) const
{
    QStringList parts;
    if (!what.isEmpty())
        parts << what;
    if (!m_file->errorString().isEmpty())
        parts << m_file->errorString();
    throw FileError(QStringLiteral("%1: '%2'").arg(parts.join(QLatin1Char(' ')), filename()));
}

SaveFile savefile_open(const QString &filename, SaveFile::Mode mode, const QByteArray &encoding)
{
    return SaveFile(filename, mode, encoding);
}

QStringList remove_stale_save_files(const QString &filename)
{
    const QFileInfo target(filename);
    // The glob below accepts any six characters after the dot; this expression narrows them, so
    // "a.conf.Xy12Zq" passes and "a.conf.ab-cde" does not.
    const QRegularExpression temporary(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(target.fileName())));
    const QDateTime limit = QDateTime::currentDateTime().addSecs(-60);
    QStringList removed;
    const QFileInfoList candidates =
        target.dir().entryInfoList({target.fileName() + QStringLiteral(".??????")},
                                   QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &file : candidates) {
        if (temporary.match(file.fileName()).hasMatch() && file.lastModified() < limit &&
            QFile::remove(file.filePath()))
            removed << file.filePath();
    }
    return removed;
}

}  // namespace tarn
