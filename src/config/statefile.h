#pragma once

// The state file: a small INI file in the data directory for application
// state that is not configuration (window geometry, the last session, the
// versions the previous run used, one-time flags). Read once at start-up;
// written at exit.
//
//     configfiles::init_state();                 // at start-up; may throw
//     configfiles::state().set("geometry", "mainwindow", text);
//     configfiles::state().save();               // at exit

#include "config/configexc.h"
#include "utils/version.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace tarn::configexc {

// One error while reading a configuration file: what was being done, the
// error (its text and kind) and, when known, the stack it came from.
struct ConfigErrorDesc
{
    QString text;
    QString exception;
    QString exception_type = QStringLiteral("Error");
    QString traceback;

    // A description whose error is a plain message.
    static ConfigErrorDesc message(QString text, QString exception)
    {
        ConfigErrorDesc desc;
        desc.text = std::move(text);
        desc.exception = std::move(exception);
        return desc;
    }

    // "{text} - {kind}: {exception}" with a traceback, else
    // "{text}: {exception}".
    QString to_string() const;
    // A copy whose text is "{text} ({added})".
    ConfigErrorDesc with_text(const QString &added) const;
};

// Errors while reading one configuration file, shown together in the
// start-up dialog. A fatal one stops the start after the dialog.
class ConfigFileErrors : public ConfigError
{
public:
    // Logs the traceback of every description that has one.
    ConfigFileErrors(QString basename, QVector<ConfigErrorDesc> errors, bool fatal = false);

    QString type_name() const override { return QStringLiteral("ConfigFileErrors"); }

    const QString &basename() const { return m_basename; }
    const QVector<ConfigErrorDesc> &errors() const { return m_errors; }
    bool fatal() const { return m_fatal; }

    // The errors as rich text for the start-up dialog.
    QString to_html() const;

private:
    QString m_basename;
    QVector<ConfigErrorDesc> m_errors;
    bool m_fatal;
};

}  // namespace tarn::configexc

namespace tarn::configfiles {

// How the program's version differs from the one that wrote the state file.
enum class VersionChange { unknown, equal, downgrade, patch, minor, major };

// "unknown", "equal", ... as in the enumeration.
QString version_change_name(VersionChange change);

// How `current` relates to `old`: equal, downgrade, or the highest
// component that went up (same major and minor: patch; same major: minor).
VersionChange compare_versions(const VersionNumber &old, const VersionNumber &current);

// Whether a change is one that the changelog_after_upgrade value `filter`
// asks to hear about: "major" matches major; "minor" major and minor;
// "patch" major, minor and patch; "never" nothing. Any other filter is a
// ProgrammingError.
bool matches_filter(VersionChange change, const QString &filter);

// A syntax or decoding error in an INI text; the text says where.
class IniParseError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("ParsingError"); }
};

// An INI document: named sections in order, each holding `key = value`
// lines in order. Section names are case-sensitive; keys are not (they are
// kept in lower case).
//
// Names and values that a plain line cannot hold as they are (line breaks
// and other control characters, lone surrogates, blanks at either end, a
// leading '"'; in keys also '=', ':' and a leading '#', ';' or '['; an
// empty key or section name) are written in double quotes with the
// escapes \\, \", \n, \r, \t and \uXXXX (a UTF-16 code unit). Everything
// else is written plainly, as files without quoting had it, and reads back
// the same way.
class IniDocument
{
public:
    // Reads "[section]" headers, "key = value" (or "key: value") lines,
    // comment lines starting with "#" or ";", blank lines, and indented
    // lines that continue the value above; a name or value in the quoted
    // form above is unquoted (a value that only looks alike, such as '"a',
    // is taken as it is). Throws IniParseError for a key before the first
    // section, a line that is neither, an empty key, a header without
    // closing bracket, and a section or key given twice; the error quotes
    // at most the start of the line.
    static IniDocument parse(const QString &text);
    // The same for the bytes of a file; IniParseError when they are not
    // UTF-8.
    static IniDocument parse_utf8(const QByteArray &data);

    // "[section]" and "key = value" lines, a blank line after each section,
    // quoting what needs it (see above); parse() gives the same document
    // back.
    QString to_text() const;

    QStringList sections() const;
    bool has_section(const QString &section) const;
    // Adds an empty section at the end unless it exists.
    void add_section(const QString &section);
    // Whether there was such a section.
    bool remove_section(const QString &section);

    // The keys of a section, in lower case; empty without the section.
    QStringList keys(const QString &section) const;
    bool contains(const QString &section, const QString &key) const;
    std::optional<QString> value(const QString &section, const QString &key) const;
    // Adds the section when missing.
    void set(const QString &section, const QString &key, const QString &value);
    // Whether there was such a key.
    bool remove(const QString &section, const QString &key);

private:
    // The entries in order, and where each lower-case key is among them.
    struct Section
    {
        QString name;
        QVector<QPair<QString, QString>> entries;
        QHash<QString, int> index;

        // The position of a key given in any case, or -1.
        int find(const QString &key) const;
        // Appends an entry whose lower-case key is not there yet.
        void append(const QString &lower_key, const QString &value);
        void remove_at(int position);
    };

    const Section *find_section(const QString &name) const;
    Section *find_section(const QString &name);
    Section &append_section(const QString &name);

    QVector<Section> m_sections;
    QHash<QString, int> m_section_index;
};

// The state file with the version change flags computed when it was read.
class StateConfig
{
public:
    // The versions of the running program recorded in section "general".
    struct Versions
    {
        QString qt;           // qt_version
        QString qtwebengine;  // qtwe_version ("no" without QtWebEngine)
        QString program;      // version

        // The running Qt, the QtWebEngine built against, and this program.
        static Versions running();
    };

    // Reads `filename` (a missing file is an empty document), computes the
    // change flags from its "general" section, creates the sections
    // general, geometry and inspector, drops obsolete keys and records
    // `versions`. A syntax, decoding or read error is a fatal
    // ConfigFileErrors for "state" whose description names `location`.
    StateConfig(QString filename, const QString &location, Versions versions = Versions::running());

    const QString &filename() const { return m_filename; }

    IniDocument &document() { return m_document; }
    const IniDocument &document() const { return m_document; }

    std::optional<QString> value(const QString &section, const QString &key) const
    {
        return m_document.value(section, key);
    }
    void set(const QString &section, const QString &key, const QString &value)
    {
        m_document.set(section, key, value);
    }
    bool remove(const QString &section, const QString &key) { return m_document.remove(section, key); }

    bool qt_version_changed() const { return m_qt_version_changed; }
    bool qtwe_version_changed() const { return m_qtwe_version_changed; }
    VersionChange version_changed() const { return m_version_changed; }

    // Replaces the file atomically by the document. Throws FileError.
    void save() const;

private:
    void set_changed_attributes();

    QString m_filename;
    Versions m_versions;
    IniDocument m_document;
    bool m_qt_version_changed = false;
    bool m_qtwe_version_changed = false;
    VersionChange m_version_changed = VersionChange::unknown;
};

// Reads the file "state" in the data directory into the process-wide state
// (replacing an earlier one) and points Qt's own settings (native and INI
// format, user scope) at the directory "qsettings" in the directory for
// automatic configuration. Throws the fatal ConfigFileErrors of
// StateConfig; the previous state (if any) stays then.
void init_state(const StateConfig::Versions &versions = StateConfig::Versions::running());

// Whether init_state() succeeded.
bool state_initialized();

// The process-wide state; ProgrammingError before init_state().
StateConfig &state();

}  // namespace tarn::configfiles
