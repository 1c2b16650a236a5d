/*
 * Turns configured path text into the path the program uses, and throws ValidationError for text
 * it refuses. Each to_py first lets check_basic_obj settle the value, then expands home
 * directories and variables, checks that the file system can encode the outcome, and looks at the
 * disk last. File and Directory share these helpers but expand in opposite order, and File joins a
 * relative path to the configuration directory where Directory refuses it.
 */
#include "config/configtypes_paths.h"

#include "utils/standarddir.h"
#include "utils/urlutils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace tarn::configtypes_paths {

using configexc::ValidationError;

// Refuses a path that the file system's encoding cannot represent.
void check_path_encoding(const QString &path)
{
    const std::optional<int> position = urlutils::unencodable_path_position(path);
    if (!position)
        return;
    const int i = *position;
    // The position counts UTF-16 units, so a character above U+FFFF fills two of them and is
    // joined before it is named: D83D DE00 is reported as U+1F600. The size test keeps a high
    // surrogate at the very end from reading past the text.
    const bool pair = path.at(i).isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate();
    const uint character = pair ? QChar::surrogateToUcs4(path.at(i), path.at(i + 1)) : path.at(i).unicode();
    const QString code = QString::number(character, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    throw ValidationError(path, QStringLiteral("can't encode character U+%1 in position %2 for the file system")
                                    .arg(code, QString::number(*position)));
}

// Replaces the matches of `pattern` whose captured name is a set variable.
QString replace_vars(const QString &text, const QRegularExpression &pattern)
{
    // Builds the result in one pass from left to right, copying the text between matches. Inserted
    // values are not scanned again by the same pattern, so a value containing $NAME stays as it
    // is.
    QString result;
    int last = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString braced = match.captured(QStringLiteral("braced"));
        // A group that took no part in the match, or that the pattern lacks, gives a null string,
        // which selects the plain name. The text ${} gives an empty but non-null name and is kept
        // as written.
        const QString name = braced.isNull() ? match.captured(QStringLiteral("plain")) : braced;
        const QByteArray key = name.toLocal8Bit();
        const bool known = !name.isEmpty() && qEnvironmentVariableIsSet(key.constData());
        result += text.midRef(last, match.capturedStart() - last);
        result += known ? qEnvironmentVariable(key.constData()) : match.captured();
        last = match.capturedEnd();
    }
    result += text.midRef(last);
    return result;
}

}  // namespace tarn::configtypes_paths

namespace tarn::configtypes {

using configexc::ValidationError;

QString expand_env_vars(const QString &text)
{
    if (!text.contains(QLatin1Char('$')) && !text.contains(QLatin1Char('%')))
        return text;
    static const QRegularExpression unix_vars(
        QStringLiteral("\\$(?:(?<plain>[A-Za-z0-9_]+)|\\{(?<braced>[^}]*)\\})"));
    QString result = configtypes_paths::replace_vars(text, unix_vars);
#ifdef Q_OS_WIN
    // This pass reads the outcome of the first one, so a %NAME% that came from a variable's value
    // is expanded too.
    static const QRegularExpression windows_vars(QStringLiteral("%(?<plain>[^%]+)%"));
    result = configtypes_paths::replace_vars(result, windows_vars);
#endif
    return result;
}

// ---- File ---------------------------------------------------------------------------

File::File(TypeOptions options, bool required) : BaseType(std::move(options)), m_required(required) {}

QVariant File::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    QString path = expand_env_vars(urlutils::expand_user(value.toString()));
    if (!QDir::isAbsolutePath(path)) {
        const QString config_dir = standarddir::config();
        if (config_dir.isEmpty())
            throw ProgrammingError(QStringLiteral("File: the standard directories are not initialised"));
        path = QDir(config_dir).filePath(path);
    }
    // Runs after the join, so the reported position counts from the start of the absolute path,
    // and before the disk test, so an unencodable path is not reported as missing. It applies even
    // when no existing file is required.
    configtypes_paths::check_path_encoding(path);
    if (m_required && !QFileInfo(path).isFile()) {
        throw ValidationError(
            path, QStringLiteral("Must be an existing file (absolute or relative to the config directory)!"));
    }
    return path;
}

// ---- Directory ----------------------------------------------------------------------

QVariant Directory::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    // With variables first, a value such as ~/data taken from $NAME still gets its home directory;
    // File would join it to the configuration directory instead.
    const QString path = urlutils::expand_user(expand_env_vars(value.toString()));
    configtypes_paths::check_path_encoding(path);
    if (!QFileInfo(path).isDir())
        throw ValidationError(path, QStringLiteral("must be a valid directory!"));
    if (!QDir::isAbsolutePath(path))
        throw ValidationError(path, QStringLiteral("must be an absolute path!"));
    return path;
}

}  // namespace tarn::configtypes

namespace tarn::configtypes_paths {

const configtypes::TypeRegistration registrations[] = {
    {QStringLiteral("File"),
     [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
         // A missing "required" parameter means true, the same default as the constructor's.
         return std::make_shared<configtypes::File>(options,
                                                    params.take_bool(QStringLiteral("required")).value_or(true));
     }},
    {QStringLiteral("Directory"), configtypes::options_only<configtypes::Directory>()},
};

}  // namespace tarn::configtypes_paths
