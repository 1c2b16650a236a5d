#pragma once

// Page scripts of a QtWebEngine tab: the program's own modules, the user
// stylesheet, the site-specific quirks and the user's Greasemonkey scripts,
// all as QWebEngineScripts in the page's script collection; plus the mapping
// of JavaScript worlds to QtWebEngine world ids.
//
// How a tab uses it (one WebEngineScripts per tab):
//
//   // in the tab's constructor, after the permission handler:
//   m_scripts = new webengine::WebEngineScripts(versions, this);
//   // when the view is attached:
//   m_scripts->set_page(view->page());
//   // after the tab's own signal connections:
//   connect(search, &WebEngineSearch::finished, m_scripts,
//           &webengine::WebEngineScripts::on_search_finished);
//   connect(search, &WebEngineSearch::cleared, m_scripts,
//           &webengine::WebEngineScripts::on_search_cleared);
//   m_scripts->init();
//   // Greasemonkey: now and on every scripts_reloaded of the manager
//   m_scripts->inject_userscripts(<the manager's all_scripts as UserScript>);
//
//   // run_js_async(code, callback, world):
//   page->runJavaScript(code, webengine::world_id(world), callback);
//
// `versions` are the engine versions of the version detection; until that
// exists, EngineVersions::current() reads them from the engine's default
// user agent.
//
// The configuration store must exist (config::init()) before a
// WebEngineScripts is made; it follows `content.user_stylesheets` and
// `scrolling.bar` by itself.

#include "utils/error.h"
#include "utils/usertypes.h"
#include "utils/version.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QWebEngineScript>

#include <optional>

class QWebEnginePage;

namespace tarn::webengine {

// The highest integer world id that code may run in.
inline constexpr int MAX_WORLD_ID = 256;

// An integer world id outside 0..MAX_WORLD_ID:
// "World ID should be between 0 and 256".
class WorldIdError : public ValueError
{
public:
    WorldIdError();
};

// The QtWebEngine world id for `world`:
//   invalid QVariant    -> the application world (1)
//   usertypes::JsWorld  -> main 0, application 1, user 2, jseval 3
//   an integer          -> itself when in 0..MAX_WORLD_ID, else WorldIdError
// Any other type is a ProgrammingError.
quint32 world_id(const QVariant &world);
quint32 world_id(usertypes::JsWorld world);

// The highest world id that a QWebEngineScript keeps: MAX_WORLD_ID, or 255
// where QtWebEngine keeps the world of an injected script in 8 bits (5.15
// turns 256 into 0, the page's own world). Greasemonkey scripts asking for
// a higher world are refused rather than run in the wrong world.
int max_script_world_id();

// The engine versions that decide about quirks and stylesheet fixes.
struct EngineVersions
{
    VersionNumber webengine;
    std::optional<int> chromium_major;

    // The versions named in a QtWebEngine user agent ("... QtWebEngine/5.15.2
    // Chrome/83.0.4103.122 ..."). Throws ValueError "No QtWebEngine version
    // in user agent: {}" when it names none.
    static EngineVersions from_user_agent(const QString &user_agent);
    // The versions of the engine in use, read once from the user agent of a
    // fresh off-the-record profile (so a configured user agent plays no
    // part). Needs the QApplication.
    static const EngineVersions &current();
};

// What a page needs of a Greasemonkey script.
struct UserScript
{
    QString name;
    QString namespace_;                  // empty when the script has none
    QString jsworld = QStringLiteral("main");  // @tarn-js-world as written
    QString code;                        // the wrapped text to inject
    bool runs_on_sub_frames = true;
    bool needs_document_end_workaround = false;

    // "GM-", "<namespace>/" when there is one, the name, and "-<suffix>"
    // when the suffix is above 1.
    QString full_name(int dedup_suffix = 1) const;
};

class WebEngineScripts : public QObject
{
    Q_OBJECT

public:
    explicit WebEngineScripts(EngineVersions versions, QObject *parent = nullptr);

    // The page whose script collection is used; the handler does nothing
    // once the page is gone.
    void set_page(QWebEnginePage *page);
    QWebEnginePage *page() const;

    // Injects the program's modules ("_tarn_js"), the user stylesheet
    // ("_tarn_stylesheet") and the quirks ("_tarn_quirk_<file>"). Call once,
    // after set_page(). Scripts affect documents created from then on.
    void init();

    // Replaces the page's Greasemonkey scripts ("GM-...") by `scripts`, in
    // order. Scripts whose world is unusable are skipped with an error in
    // the log.
    void inject_userscripts(const QVector<UserScript> &scripts);

    // The user stylesheet: the files of `content.user_stylesheets`, a rule
    // hiding the scroll bars as `scrolling.bar` says (`searching`: whether a
    // page search has matches), and the formula-image fix for dark mode.
    QString user_stylesheet(bool searching = false) const;

public Q_SLOTS:
    // The tab's search reported a result: show the scroll bars with
    // `scrolling.bar` "when-searching" while there are matches.
    void on_search_finished(bool found);
    // The tab's search was cleared.
    void on_search_cleared();

private:
    void inject(const QString &short_name, const QString &source,
                QWebEngineScript::InjectionPoint point, quint32 world, bool sub_frames);
    void remove(const QString &short_name);
    void inject_stylesheet();
    void inject_quirks();
    void update_stylesheet();
    void set_css(const QString &css);

    EngineVersions m_versions;
    QPointer<QWebEnginePage> m_page;
};

}  // namespace tarn::webengine
