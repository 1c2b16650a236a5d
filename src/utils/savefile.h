#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;
class QSaveFile;
class QTextCodec;

namespace tarn {

// Writes a file atomically: everything goes to a temporary file next to the
// target, which replaces the target only in commit(). When the writer goes
// out of scope without a commit (an exception left the scope, or the writing
// was given up), the temporary file is discarded and the old file stays as
// it was. So a crash or an error in the middle of writing never leaves a
// truncated file behind.
//
//     auto file = tarn::savefile_open(path);
//     file.write(text);
//     file.commit();
//
// Open, write and commit failures throw FileError with Qt's error text and
// the file name in quotes.
class SaveFile
{
public:
    enum class Mode { Text, Binary };

    // Opens the temporary file. Text mode encodes with `encoding` (a codec
    // name known to Qt; an unknown one is a programming error).
    explicit SaveFile(const QString &filename, Mode mode = Mode::Text,
                      const QByteArray &encoding = QByteArrayLiteral("UTF-8"));
    ~SaveFile();
    SaveFile(SaveFile &&other) noexcept;
    SaveFile &operator=(SaveFile &&) = delete;
    SaveFile(const SaveFile &) = delete;
    SaveFile &operator=(const SaveFile &) = delete;

    QString filename() const;

    // Writes text in the file's encoding (text mode only).
    void write(const QString &text);
    // Writes bytes as they are.
    void write(const QByteArray &data);

    // The temporary file, for writers that want a device (QDataStream, ...).
    QIODevice &device();

    // Replaces the target by what was written. Throws FileError ("Commit
    // failed!" with Qt's reason and the file name) when that fails; the old
    // file then stays as it was. Nothing may be written after a commit.
    void commit();

private:
    [[noreturn]] void throw_error(const QString &what) const;

    std::unique_ptr<QSaveFile> m_file;
    Mode m_mode;
    QTextCodec *m_codec = nullptr;
    bool m_committed = false;
};

// Opens `filename` for an atomic write; see SaveFile.
[[nodiscard]] SaveFile savefile_open(const QString &filename, SaveFile::Mode mode = SaveFile::Mode::Text,
                                     const QByteArray &encoding = QByteArrayLiteral("UTF-8"));

// Removes the temporary files that interrupted saves of `filename` left
// beside it (the file name followed by "." and six letters or digits),
// once they are older than a minute so that no running save loses its
// file. Returns the removed paths.
QStringList remove_stale_save_files(const QString &filename);

}  // namespace tarn
