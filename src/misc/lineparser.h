#pragma once

// Line files: small persistent lists kept as one entry per line (the
// command history, quickmarks, bookmarks).

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tarn {

// A file read into a list of lines at creation and written back on save().
//
// Lines end at "\n" only; any other byte, "\r" and NUL included, belongs to
// the line. Text files are UTF-8; bytes that are not part of a valid UTF-8
// sequence are kept in the line as the characters U+DC80..U+DCFF (one per
// byte) and written back as those bytes, so a line that cannot be decoded
// is still written back exactly as it was read, and the lines that can be
// decoded are plain text. In binary mode the bytes are taken as they are,
// one character per byte (Latin-1).
//
// A missing file gives an empty list. Saving creates the directory when
// needed and writes every line followed by "\n", atomically (a failed write
// leaves the old file as it was). Failures throw FileError.
class LineParser : public QObject
{
    Q_OBJECT

public:
    // Takes one line as it is read (and may take it over).
    using LineTaker = std::function<void(QString &line)>;

    LineParser(const QString &directory, const QString &filename, bool binary = false,
               QObject *parent = nullptr);
    // Hands every line of the file to `take_line` as it is read instead of
    // keeping it in data(), for owners that keep the lines in a form of
    // their own (and fill data() before they save).
    LineParser(const QString &directory, const QString &filename, bool binary,
               const LineTaker &take_line, QObject *parent = nullptr);

    const QString &directory() const { return m_directory; }
    // The full path of the file.
    const QString &path() const { return m_path; }
    bool is_binary() const { return m_binary; }

    // The lines, oldest first; change them in place and save().
    QStringList &data() { return *m_data; }
    const QStringList &data() const { return *m_data; }
    // The same list, for owners that want to keep using it (the command
    // history of every window shares the list of one line file).
    std::shared_ptr<QStringList> shared_data() const { return m_data; }

    // Writes the lines to the file.
    virtual void save();
    // Empties the list and saves.
    void clear();

    // The lines of a file's content, as read. A final "\n" ends the last
    // line; it does not start another one.
    static QStringList split_lines(const QByteArray &content, bool binary);
    // The same lines, handed to `take_line` one by one.
    static void split_lines(const QByteArray &content, bool binary, const LineTaker &take_line);
    // The file content for `lines`: each one followed by "\n". In binary
    // mode a character beyond one byte is a ProgrammingError.
    static QByteArray join_lines(const QStringList &lines, bool binary);
    // Whether `c` stands for a byte of a text file that was no part of valid
    // UTF-8 (and is written back as that byte).
    static bool is_undecodable_byte(QChar c);

Q_SIGNALS:
    // The lines changed and are worth saving.
    void changed();

protected:
    // Marks the file as open while it lives; a second one while the first
    // exists throws FileError "Refusing to double-open LineParser.".
    class OpenGuard
    {
    public:
        explicit OpenGuard(LineParser &parser);
        ~OpenGuard();
        OpenGuard(const OpenGuard &) = delete;
        OpenGuard &operator=(const OpenGuard &) = delete;

    private:
        LineParser &m_parser;
    };

    // Creates the directory (permissions 0755) when it is missing.
    void prepare_save() const;
    // Writes `lines` to the file, replacing its content.
    void write_lines(const QStringList &lines);

private:
    void read(const LineTaker &take_line);

    QString m_directory;
    QString m_path;
    bool m_binary;
    bool m_opened = false;
    std::shared_ptr<QStringList> m_data;
};

// A line file that keeps only the newest lines on disk: the number is the
// value of an integer option. With 0 nothing is written, and setting the
// option to 0 deletes the file at once; a negative value -n writes the lines
// from position n on. The list in memory is never trimmed.
class LimitLineParser : public LineParser
{
    Q_OBJECT

public:
    LimitLineParser(const QString &directory, const QString &filename,
                    const QString &limit_option, bool binary = false, QObject *parent = nullptr);

    const QString &limit_option() const { return m_limit_option; }

    void save() override;

    // The lines a save with `limit` writes.
    static QStringList limited(const QStringList &lines, int limit);

private:
    int limit() const;
    void on_limit_changed();

    QString m_limit_option;
};

}  // namespace tarn
