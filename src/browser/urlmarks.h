#pragma once

// Quickmarks (named URLs) and bookmarks (URLs with a title), each kept in
// memory by a manager and stored in a line file of the configuration
// directory:
//
//   quickmarks       "name url" per line; the name may hold spaces
//   bookmarks/urls   "url title" per line; the title may be empty
//
// Lines that are empty, blank or start with "#" are skipped on reading, and
// so are invalid lines (reported in one message per file); a later line
// with the same key replaces the earlier value. The map keeps the order of
// the file (new marks at the end; a replaced mark keeps its place).
//
// Saving keeps every line of the file where it was: comments, blank and
// invalid lines as they are, each mark's (last) line in the mark's own
// form, earlier lines of a key as they are (the last one still wins). A
// deleted mark's line goes, and its earlier lines become comments so that
// it does not come back. New marks get a line at the end.

#include "utils/error.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVector>

#include <optional>

namespace tarn {

class LineParser;

namespace urlmarks {

// Base of the errors of both managers; the text is for the user.
class Error : public tarn::Error
{
public:
    using tarn::Error::Error;
    QString type_name() const override { return QStringLiteral("urlmarks.Error"); }
};

class InvalidUrlError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("InvalidUrlError"); }
};

class DoesNotExistError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("DoesNotExistError"); }
};

class AlreadyExistsError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("AlreadyExistsError"); }
};

// The marks of one file: text keys to text values, in order.
class UrlMarkManager : public QObject
{
    Q_OBJECT

public:
    using Marks = QVector<QPair<QString, QString>>;

    const Marks &marks() const { return m_marks; }
    bool contains(const QString &key) const { return m_places.contains(key); }
    // The value of `key`, or a null string.
    QString value(const QString &key) const;
    // The path of the line file.
    const QString &path() const { return m_path; }

    // Writes the line file; FileError when that fails. Nothing is written
    // once the file is not used (see stop_saving()).
    void save();
    // Whether save() writes the file.
    bool is_saving() const { return m_lineparser != nullptr; }
    // Stops using the file for the rest of the run, so that it is left as
    // it is, and shows why: "Failed to {action} the {what}, changes to them
    // are not saved: {error}". The marks stay usable in memory.
    void stop_saving(const QString &action, const QString &error);

    // `text` with every line break (CR, LF) replaced by a space, so that it
    // stays on its line, and every lone surrogate that has no form in the
    // file by U+FFFD.
    static QString one_line(const QString &text);

Q_SIGNALS:
    void changed();

protected:
    // The marks of `filename` in `directory`, read by read(). `what` names
    // one mark in messages ("quickmark").
    UrlMarkManager(const QString &directory, const QString &filename, const QString &what,
                   QObject *parent);

    // Reads the file into the marks; call from the subclass's constructor.
    // A missing file gives no marks; one that cannot be read gives none
    // either and is not used (see stop_saving()). CRs at the end of a line
    // (a file written with CR LF line ends) are not part of it.
    void read();
    // The key and value of a line that is no comment and not blank;
    // nullopt for an invalid line.
    virtual std::optional<QPair<QString, QString>> parse_line(const QString &line) const = 0;
    // The line of a mark, which parse_line() reads back as it is.
    virtual QString format_line(const QString &key, const QString &value) const = 0;

    // Adds at the end, or replaces in place; no signal.
    void set(const QString &key, const QString &value);
    // Whether there was such a key; no signal.
    bool take(const QString &key);

private:
    // A line of the file: written back as it is (comments, blank and
    // invalid lines, earlier lines of a key), written from the mark whose
    // value it gives, or no more written (a deleted mark's line).
    struct FileLine
    {
        enum class Form { as_is, from_mark, gone };
        Form form;
        QString key;  // the key the line gives, if any
        // Form::as_is: the line. Form::from_mark: the line as read when it
        // is not in its mark's own form (for when a later line of the key
        // makes it an earlier one), else null.
        QString text;
    };
    // Where a mark is: its index in m_marks, the index in m_lines of the
    // line that gives its value, and whether earlier lines give the key
    // too.
    struct Place
    {
        int mark;
        int line;
        bool repeated;
    };

    // Takes one line of the file as it is read; false for an invalid line.
    bool take_line(QString &line);
    void report_invalid_lines(const QVector<int> &numbers, const QString &first) const;

    QString m_directory;
    QString m_filename;
    QString m_path;
    QString m_what;  // for messages: "quickmark" or "bookmark"
    LineParser *m_lineparser = nullptr;  // null: the file is not used
    Marks m_marks;
    QVector<FileLine> m_lines;
    QHash<QString, Place> m_places;
};

// Named URLs. The URL is stored as text: as given to quickmark_add(), or
// in full encoded form without password when the program saves a page.
class QuickmarkManager : public UrlMarkManager
{
    Q_OBJECT

public:
    // Reads "quickmarks" in `directory` (the configuration directory).
    explicit QuickmarkManager(const QString &directory, QObject *parent = nullptr);

    // Asks for a name for `url` and adds the quickmark; an invalid URL
    // shows an error instead.
    void prompt_save(const QUrl &url);
    // Adds a quickmark, asking first when the name exists. Empty names or
    // URLs, names starting with "#" (a comment in the file) and URLs with
    // white space show an error and add nothing; line breaks in the name
    // become spaces and spaces at its end are dropped.
    void quickmark_add(const QString &url, const QString &name);
    // The URL of a quickmark: DoesNotExistError "Quickmark '{}' does not
    // exist!", InvalidUrlError "Invalid URL for quickmark {}: {}".
    QUrl get(const QString &name) const;
    // The name of the first quickmark for `url` (compared in full encoded
    // form without password): DoesNotExistError "Quickmark for '{}' not
    // found!".
    QString get_by_qurl(const QUrl &url) const;
    // DoesNotExistError "Quickmark '{}' not found!" for an unknown name.
    void remove(const QString &name);

protected:
    std::optional<QPair<QString, QString>> parse_line(const QString &line) const override;
    QString format_line(const QString &key, const QString &value) const override;
};

// URLs (in full encoded form without password) with their titles.
class BookmarkManager : public UrlMarkManager
{
    Q_OBJECT

public:
    // Reads "urls" in `directory` (the folder "bookmarks" of the
    // configuration directory).
    explicit BookmarkManager(const QString &directory, QObject *parent = nullptr);

    // Adds a bookmark and returns true. An existing one is removed with
    // `toggle` (returning false), else AlreadyExistsError "Bookmark already
    // exists!". InvalidUrlError "Invalid URL" (with Qt's reason) for an
    // invalid URL. Line breaks in the title become spaces; white space at
    // its start is dropped.
    bool add(const QUrl &url, const QString &title, bool toggle = false);
    // DoesNotExistError "Bookmark '{}' not found!" for an unknown URL text.
    void remove(const QString &url);

protected:
    std::optional<QPair<QString, QString>> parse_line(const QString &line) const override;
    QString format_line(const QString &key, const QString &value) const override;
};

// The key both managers use for a URL: full encoded form without password.
QString url_key(const QUrl &url);

// Creates both managers in the configuration directory (and the directory
// "bookmarks" in it), registers them globally as "quickmark-manager" and
// "bookmark-manager" and with the save manager, and hands them to the
// completion and to :open.
void init(QObject *parent);

// The managers made by init(), or null.
QuickmarkManager *quickmark_manager();
BookmarkManager *bookmark_manager();

}  // namespace urlmarks
}  // namespace tarn
