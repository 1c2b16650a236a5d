/*
 * Fills the script collection of one QWebEnginePage and keeps it up to date. Names steer the work:
 * program scripts carry one prefix and are found again by full name, while Greasemonkey scripts
 * carry another and are cleared by prefix before a new set goes in. The user stylesheet takes two
 * routes, as an injected script for documents created later and as a direct call for the document
 * already shown. A page has to be set before init(), which throws without one; the later steps
 * return quietly once the page is gone. The engine versions given to the constructor decide which
 * quirks and which dark mode rule apply.
 */
#include "browser/webengine/webenginescripts.h"

#include "config/config.h"
#include "config/configtypes_paths.h"
#include "utils/javascript.h"
#include "utils/log.h"
#include "utils/resources.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <iterator>
#include <memory>

namespace tarn::webengine {

namespace webenginescripts_detail {

// inject() and remove() both put this in front of the short name, so a script can be found again
// under the name it was stored with.
const QString &script_prefix()
{
    static const QString prefix = QStringLiteral("_tarn_");
    return prefix;
}

// inject_userscripts() deletes whatever starts with this prefix, so no script that should survive
// a reload may have a name beginning with it.
const QString &userscript_prefix()
{
    static const QString prefix = QStringLiteral("GM-");
    return prefix;
}

// The modules of the "js" script, in this order.
const char *const module_files[] = {"javascript/scroll.js", "javascript/webelem.js",
                                    "javascript/caret.js"};

// The Chromium versions whose dark mode inverts formula images of
// Wikipedia-like sites; the user stylesheet inverts them back.
const int mathml_darkmode_chromium[] = {69, 73, 80, 87};

// A site-specific quirk: javascript/quirks/<file>.user.js.
struct Quirk
{
    const char *file;
    QWebEngineScript::InjectionPoint point;
    QWebEngineScript::ScriptWorldId world;
    // Injected only when the QtWebEngine version is older than this.
    std::optional<VersionNumber> before;
    // The name in content.site_specific_quirks.skip; null: "js-<file>" with
    // "_" turned into "-".
    const char *skip_name;

    // Gives the name users write in the skip list. "string_replaceall" has no name of its own and
    // becomes "js-string-replaceall", while "googledocs" is listed as "ua-googledocs".
    QString skip_list_name() const
    {
        if (skip_name)
            return QString::fromLatin1(skip_name);
        return QStringLiteral("js-") + QString::fromLatin1(file).replace(QLatin1Char('_'),
                                                                         QLatin1Char('-'));
    }
};

// In injection order.
const QVector<Quirk> &quirks()
{
    using S = QWebEngineScript;
    // The version is an upper bound that is itself excluded: on 5.15.2 "string_replaceall" is
    // injected, but "globalthis" and "object_fromentries" are not, since their bound is 5.13.
    static const QVector<Quirk> quirks{
        {"whatsapp_web", S::DocumentReady, S::ApplicationWorld, std::nullopt, nullptr},
        {"discord", S::DocumentCreation, S::MainWorld, std::nullopt, nullptr},
        {"googledocs", S::DocumentCreation, S::MainWorld, std::nullopt, "ua-googledocs"},
        {"string_replaceall", S::DocumentCreation, S::MainWorld, VersionNumber{5, 15, 3}, nullptr},
        {"globalthis", S::DocumentCreation, S::MainWorld, VersionNumber{5, 13}, nullptr},
        {"object_fromentries", S::DocumentCreation, S::MainWorld, VersionNumber{5, 13}, nullptr},
    };
    return quirks;
}

QStringList string_list(const QVariant &value)
{
    // A value that is neither a variant list nor a string list converts to an empty list, so the
    // result is then empty too.
    QStringList result;
    for (const QVariant &item : value.toList())
        result << item.toString();
    return result;
}

void warn_unreadable(const QString &path, const QString &error)
{
    TLOG_WARNING(log::js(), QStringLiteral("Failed to read user stylesheet %1: %2").arg(path, error));
}

// The paths of content.user_stylesheets. The stored values are converted
// one by one without the existence check of the option's type, so a file
// that vanished since it was set is left out alone (with a warning when it
// is read) instead of failing the whole list.
QStringList user_stylesheet_paths()
{
    const QVariant stored =
        config::instance().get_obj(QStringLiteral("content.user_stylesheets"));
    QVariantList items;
    // A single stored value counts as a list of one, and a null value gives no paths.
    if (stored.userType() == QMetaType::QVariantList || stored.userType() == QMetaType::QStringList)
        items = stored.toList();
    else if (!stored.isNull())
        items << stored;
    const configtypes::File file_type(configtypes::TypeOptions{}, /*required=*/false);
    QStringList paths;
    for (const QVariant &item : items) {
        // The try block sits inside the loop so that a failing entry costs just itself; the paths
        // after it are still converted.
        try {
            paths << file_type.to_py(item).toString();
        } catch (const Error &e) {
            warn_unreadable(item.toString(), e.text());
        }
    }
    return paths;
}

// Decodes the file as UTF-8 whatever the system locale is. An unreadable file gives an empty
// string after a warning, so user_stylesheet() goes on with the other files.
QString read_stylesheet_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn_unreadable(path, file.errorString());
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

bool hide_scrollbars(bool searching)
{
    QString bar = config::get(QStringLiteral("scrolling.bar")).toString();
#ifdef Q_OS_MACOS
    // On macOS "overlay" hides the bars until a search has matches. On other platforms it matches
    // neither test below, so the bars are left alone.
    if (bar == QLatin1String("overlay"))
        bar = QStringLiteral("when-searching");
#endif
    // With "when-searching" the bars are hidden while `searching` is false and shown while it is
    // true; "never" hides them in both cases.
    return bar == QLatin1String("never") || (bar == QLatin1String("when-searching") && !searching);
}

bool quirk_enabled(const QString &skip_list_name)
{
    return config::get(QStringLiteral("content.site_specific_quirks.enabled")).toBool() &&
           !string_list(config::get(QStringLiteral("content.site_specific_quirks.skip")))
                .contains(skip_list_name);
}

// Checks the version first, so the configuration is read just for the listed engines: 83 is not in
// the list and ends here, 87 goes on to the options. An unknown Chromium version means no fix.
bool needs_mathml_darkmode_fix(const std::optional<int> &chromium_major)
{
    if (!chromium_major)
        return false;
    const auto &versions = mathml_darkmode_chromium;
    if (std::find(std::begin(versions), std::end(versions), *chromium_major) == std::end(versions))
        return false;
    return config::get(QStringLiteral("colors.webpage.darkmode.enabled")).toBool() &&
           config::get(QStringLiteral("colors.webpage.darkmode.policy.images")).toString() ==
               QLatin1String("smart") &&
           quirk_enabled(QStringLiteral("misc-mathml-darkmode"));
}

// The world of a Greasemonkey script, or nothing (logged) when unusable.
std::optional<quint32> userscript_world(const UserScript &script)
{
    const QString value = script.jsworld.trimmed();
    bool is_int = false;
    // Digits too long for 64 bits make the conversion fail, and the text then goes through the
    // name lookup below like a word.
    const qlonglong number = value.toLongLong(&is_int);
    if (is_int) {
        // The bound is what QWebEngineScript can really hold, not MAX_WORLD_ID. Where that is 255,
        // a script asking for "256" is refused here.
        if (number < 0 || number > max_script_world_id()) {
            TLOG_ERROR(log::greasemonkey(),
                       QStringLiteral("script %1 has invalid value for '@tarn-js-world': %2, "
                                      "should be between 0 and %3")
                           .arg(script.name, script.jsworld)
                           .arg(max_script_world_id()));
            return std::nullopt;
        }
        return static_cast<quint32>(number);
    }
    // Names are compared in lower case, so "Main" and "main" select the same world.
    const auto world = usertypes::enum_from_name<usertypes::JsWorld>(value.toLower());
    if (!world) {
        TLOG_ERROR(log::greasemonkey(),
                   QStringLiteral("script %1 has invalid value for '@tarn-js-world': %2")
                       .arg(script.name, script.jsworld));
        return std::nullopt;
    }
    return world_id(*world);
}

}  // namespace webenginescripts_detail

// ---------------------------------------------------------------- worlds

WorldIdError::WorldIdError()
    : ValueError(QStringLiteral("World ID should be between 0 and %1").arg(MAX_WORLD_ID))
{
}

quint32 world_id(usertypes::JsWorld world)
{
    // Without a default label the compiler can warn when a new enumerator is not handled. The
    // throw below is reached by values outside the listed ones.
    switch (world) {
    case usertypes::JsWorld::main:
        return QWebEngineScript::MainWorld;
    case usertypes::JsWorld::application:
        return QWebEngineScript::ApplicationWorld;
    case usertypes::JsWorld::user:
        return QWebEngineScript::UserWorld;
    case usertypes::JsWorld::jseval:
        // The first id after the engine's named worlds, 2 + 1 = 3, so code run there shares no
        // globals with the user world.
        return QWebEngineScript::UserWorld + 1;
    }
    throw ProgrammingError(QStringLiteral("Unknown JsWorld %1").arg(static_cast<int>(world)));
}

quint32 world_id(const QVariant &world)
{
    const int type = world.userType();
    if (type == QMetaType::UnknownType)
        return QWebEngineScript::ApplicationWorld;
    // The type id of a registered enum is assigned at run time and cannot be a case label, so it
    // is tested before the switch.
    if (type == qMetaTypeId<usertypes::JsWorld>())
        return world_id(world.value<usertypes::JsWorld>());
    switch (type) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qlonglong id = world.toLongLong();
        if (id < 0 || id > MAX_WORLD_ID)
            throw WorldIdError();
        return static_cast<quint32>(id);
    }
    case QMetaType::UInt:
    // Unsigned values are compared as unsigned, because a huge one could turn negative in a signed
    // conversion. 256 passes and 257 throws.
    case QMetaType::ULongLong: {
        const qulonglong id = world.toULongLong();
        if (id > static_cast<qulonglong>(MAX_WORLD_ID))
            throw WorldIdError();
        return static_cast<quint32>(id);
    }
    // Strings and booleans end here as well: a numeric string such as "1" is not converted.
    default:
        throw ProgrammingError(
            QStringLiteral("Invalid JavaScript world of type %1").arg(world.typeName()));
    }
}

int max_script_world_id()
{
    // Finds the limit by storing the highest id in a script and reading it back. If it comes back
    // changed, the result is one less. The probe runs once, and later calls reuse the result.
    static const int max = [] {
        QWebEngineScript probe;
        probe.setWorldId(MAX_WORLD_ID);
        return probe.worldId() == static_cast<quint32>(MAX_WORLD_ID) ? MAX_WORLD_ID
                                                                     : MAX_WORLD_ID - 1;
    }();
    return max;
}

// ---------------------------------------------------------------- versions

EngineVersions EngineVersions::from_user_agent(const QString &user_agent)
{
    static const QRegularExpression webengine_re(QStringLiteral(R"(QtWebEngine/([0-9.]+))"));
    static const QRegularExpression chromium_re(QStringLiteral(R"(Chrome/([0-9]+))"));
    const QRegularExpressionMatch webengine = webengine_re.match(user_agent);
    // The QtWebEngine version is required because quirks are compared against it. A missing Chrome
    // version is tolerated and leaves chromium_major empty, which switches the formula fix off.
    if (!webengine.hasMatch()) {
        throw ValueError(
            QStringLiteral("No QtWebEngine version in user agent: %1").arg(user_agent));
    }
    EngineVersions versions{VersionNumber::parse(webengine.captured(1)), std::nullopt};
    const QRegularExpressionMatch chromium = chromium_re.match(user_agent);
    if (chromium.hasMatch())
        versions.chromium_major = chromium.captured(1).toInt();
    return versions;
}

const EngineVersions &EngineVersions::current()
{
    static const EngineVersions versions = [] {
        // The profile lives just long enough to read its user agent. If parsing throws, the static
        // stays uninitialized and the next call tries again.
        const auto profile = std::make_unique<QWebEngineProfile>();
        return from_user_agent(profile->httpUserAgent());
    }();
    return versions;
}

// ---------------------------------------------------------------- user scripts

QString UserScript::full_name(int dedup_suffix) const
{
    // Namespace "ns", name "foo" and suffix 2 give "GM-ns/foo-2"; without a namespace and with
    // suffix 1 the result is "GM-foo".
    QString result = webenginescripts_detail::userscript_prefix();
    if (!namespace_.isEmpty())
        result += namespace_ + QLatin1Char('/');
    result += name;
    if (dedup_suffix > 1)
        result += QLatin1Char('-') + QString::number(dedup_suffix);
    return result;
}

// ---------------------------------------------------------------- WebEngineScripts

WebEngineScripts::WebEngineScripts(EngineVersions versions, QObject *parent)
    : QObject(parent), m_versions(std::move(versions))
{
    // Both options feed the same text, so either one triggers a full rebuild. The dark mode
    // options read by user_stylesheet() have no callback here and are picked up at the next
    // rebuild.
    for (const char *option : {"scrolling.bar", "content.user_stylesheets"}) {
        config::on_change(QString::fromLatin1(option), this, [this] { update_stylesheet(); });
    }
}

void WebEngineScripts::set_page(QWebEnginePage *page)
{
    // Scripts already injected stay with the previous page; nothing is moved over. The QPointer
    // turns null by itself when the page is destroyed.
    m_page = page;
}

QWebEnginePage *WebEngineScripts::page() const
{
    return m_page.data();
}

void WebEngineScripts::init()
{
    namespace d = webenginescripts_detail;
    // inject() would return silently without a page and the tab would run with no scripts, so the
    // wrong call order is reported here.
    if (!m_page)
        throw ProgrammingError(QStringLiteral("WebEngineScripts::init() without a page"));

    QStringList modules;
    for (const char *file : d::module_files) {
        const QString path = QString::fromLatin1(file);
        if (resources::exists(path))
            modules << resources::read_file(path);
        else
            TLOG_WARNING(log::js(), QStringLiteral("Page module %1 is missing").arg(path));
    }
    // The application world keeps these globals out of reach of the page's own scripts. Sub frames
    // get the modules too.
    inject(QStringLiteral("js"), javascript::wrap_global(QStringLiteral("scripts"), modules),
           QWebEngineScript::DocumentCreation, QWebEngineScript::ApplicationWorld, true);
    inject_stylesheet();
    inject_quirks();
}

// Adds without looking for an older script of the same name. A collection may hold several under
// one name, so callers that replace a script have to remove() it first.
void WebEngineScripts::inject(const QString &short_name, const QString &source,
                              QWebEngineScript::InjectionPoint point, quint32 world,
                              bool sub_frames)
{
    if (!m_page)
        return;
    QWebEngineScript script;
    // QtWebEngine reads a metadata block of the source (name, @run-at) here;
    // the values set afterwards win.
    script.setSourceCode(source);
    script.setInjectionPoint(point);
    script.setWorldId(world);
    script.setRunsOnSubFrames(sub_frames);
    script.setName(webenginescripts_detail::script_prefix() + short_name);
    // The collection takes the script by value, so everything has to be set before this call;
    // later changes to the local object would not reach the page.
    m_page->scripts().insert(script);
}

void WebEngineScripts::remove(const QString &short_name)
{
    if (!m_page)
        return;
    QWebEngineScriptCollection &scripts = m_page->scripts();
    const QWebEngineScript script =
        scripts.findScript(webenginescripts_detail::script_prefix() + short_name);
    // findScript() returns a null script when the name is unknown, which makes removing something
    // never injected a harmless no-op.
    if (!script.isNull())
        scripts.remove(script);
}

void WebEngineScripts::inject_stylesheet()
{
    // Without this, each configuration change would add one more stylesheet script, and new
    // documents would run the outdated ones as well.
    remove(QStringLiteral("stylesheet"));
    // The module text comes first because the call after it uses what the module defines. The CSS
    // is fixed into the source in its non-searching form, so a new document starts without search
    // state.
    const QString source =
        javascript::wrap_global(QStringLiteral("stylesheet"),
                                {resources::read_file(QStringLiteral("javascript/stylesheet.js"))}) +
        QLatin1Char('\n') +
        javascript::assemble(QStringLiteral("stylesheet"), QStringLiteral("set_css"),
                             {user_stylesheet(false)});
    inject(QStringLiteral("stylesheet"), source, QWebEngineScript::DocumentCreation,
           QWebEngineScript::ApplicationWorld, true);
}

void WebEngineScripts::inject_quirks()
{
    namespace d = webenginescripts_detail;
    if (!config::get(QStringLiteral("content.site_specific_quirks.enabled")).toBool())
        return;
    for (const d::Quirk &quirk : d::quirks()) {
        // A version equal to the bound is not older, so 5.15.3 goes without "string_replaceall".
        // Quirks with no bound skip this test.
        if (quirk.before && !(m_versions.webengine < *quirk.before))
            continue;
        if (!d::quirk_enabled(quirk.skip_list_name()))
            continue;
        const QString file = QString::fromLatin1(quirk.file);
        const QString source =
            resources::read_file(QStringLiteral("javascript/quirks/%1.user.js").arg(file));
        // The stored name of the "discord" quirk is "_tarn_quirk_discord". Quirks run in the main
        // frame alone.
        inject(QStringLiteral("quirk_") + file, source, quirk.point, quirk.world, false);
    }
}

void WebEngineScripts::update_stylesheet()
{
    if (!m_page)
        return;
    // The new script reaches documents created from now on; the call after it restyles the one
    // already loaded. Leaving out either step would leave old styles in one of them.
    inject_stylesheet();
    set_css(user_stylesheet(false));
}

void WebEngineScripts::set_css(const QString &css)
{
    if (!m_page)
        return;
    // Has to run in the world the stylesheet script was injected into, since globals of one world
    // are not visible in another.
    m_page->runJavaScript(
        javascript::assemble(QStringLiteral("stylesheet"), QStringLiteral("set_css"), {css}),
        QWebEngineScript::ApplicationWorld);
}

void WebEngineScripts::on_search_finished(bool found)
{
    // Changes just the loaded document. The injected script keeps its non-searching text, so the
    // next page load starts with that.
    set_css(user_stylesheet(found));
}

void WebEngineScripts::on_search_cleared()
{
    set_css(user_stylesheet(false));
}

QString WebEngineScripts::user_stylesheet(bool searching) const
{
    namespace d = webenginescripts_detail;
    QString css;
    // Files are read again on each call, so edits on disk show at the next rebuild. They come
    // before the built-in rules, which therefore win over user rules of equal weight.
    for (const QString &path : d::user_stylesheet_paths())
        css += d::read_stylesheet_file(path);
    // The leading newline separates the rule from a user file that does not end in one.
    if (d::hide_scrollbars(searching))
        css += QStringLiteral("\nhtml > ::-webkit-scrollbar { width: 0px; height: 0px; }");
    if (d::needs_mathml_darkmode_fix(m_versions.chromium_major))
        css += QStringLiteral("\nimg.mwe-math-fallback-image-inline { filter: invert(100%); }");
    return css;
}

void WebEngineScripts::inject_userscripts(const QVector<UserScript> &scripts)
{
    namespace d = webenginescripts_detail;
    if (!m_page)
        return;
    QWebEngineScriptCollection &collection = m_page->scripts();
    // toList() returns a copy, so removing scripts from the collection does not disturb this loop.
    for (const QWebEngineScript &script : collection.toList()) {
        if (!script.name().startsWith(d::userscript_prefix()))
            continue;
        TLOG_DEBUG(log::greasemonkey(), QStringLiteral("Removing script: %1").arg(script.name()));
        // Carrying on after a failed removal would let the old and the new copy of a script run
        // side by side.
        if (!collection.remove(script)) {
            throw ProgrammingError(
                QStringLiteral("Failed to remove script %1").arg(script.name()));
        }
    }

    QSet<QString> seen_names;
    for (const UserScript &userscript : scripts) {
        // Counts up until the name is free: three scripts called "foo" without namespace become
        // "GM-foo", "GM-foo-2" and "GM-foo-3".
        int suffix = 1;
        while (seen_names.contains(userscript.full_name(suffix)))
            ++suffix;
        const QString full_name = userscript.full_name(suffix);
        // The name is taken before the world is checked, so a refused script still uses it up and
        // a later namesake gets the next suffix.
        seen_names.insert(full_name);

        const std::optional<quint32> world = d::userscript_world(userscript);
        if (!world)
            continue;

        QWebEngineScript script;
        script.setWorldId(*world);
        // The default for scripts without a @run-at line, so it has to be set before the source is
        // parsed.
        script.setInjectionPoint(QWebEngineScript::DocumentReady);
        // Reads the metadata block: a @run-at line replaces the injection
        // point set above.
        script.setSourceCode(userscript.code);
        // Set after the source, because a @name line in the metadata would otherwise replace the
        // unique name that the removal above relies on.
        script.setName(full_name);
        script.setRunsOnSubFrames(userscript.runs_on_sub_frames);
        // Set a second time because the metadata may have chosen another injection point; here
        // document end has to win.
        if (userscript.needs_document_end_workaround) {
            TLOG_DEBUG(log::greasemonkey(),
                       QStringLiteral("Forcing @run-at document-end for %1").arg(userscript.name));
            script.setInjectionPoint(QWebEngineScript::DocumentReady);
        }
        TLOG_DEBUG(log::greasemonkey(), QStringLiteral("adding script: %1").arg(full_name));
        collection.insert(script);
    }
}

}  // namespace tarn::webengine
