#pragma once

// What tabs need from modules that are built on top of them: opening tabs
// through a window's tabbed browser, writing the autosave session, and the
// internal page templates. Each is looked up when needed, so a tab works
// (with the feature unavailable) before those modules exist.

#include <QString>
#include <QUrl>
#include <QVariantHash>

#include <functional>
#include <optional>

namespace tarn::browsertab {

class AbstractTab;

// Implemented by a window's tabbed browser (registered as "tabbed-browser"
// in the window's registry).
class TabOpener
{
public:
    virtual ~TabOpener() = default;
    // Opens a new tab (an empty one without URL) and returns it.
    virtual AbstractTab *tabopen(const std::optional<QUrl> &url, bool background,
                                 bool related = true) = 0;
};

// The tabbed browser of the window as TabOpener; null when the window is
// gone or has none that can open tabs.
TabOpener *tab_opener(int win_id);

// Opens `url` in a new foreground tab of a new, shown window with the given
// privacy.
void open_in_new_window(const QUrl &url, bool is_private);

// Whether `tab` is the current tab of its window.
bool is_current(const AbstractTab &tab);

// Implemented by the session manager (registered globally as
// "session-manager").
class SessionAutosaver
{
public:
    virtual ~SessionAutosaver() = default;
    virtual void save_autosave() = 0;
};

// Asks the session manager to write its autosave session; nothing happens
// without one.
void save_autosave_session();

// Renders the internal page template `name` (from the program's HTML
// templates) with `context`. While the template is not part of the program,
// `fallback` makes the page instead.
QString render_page(const QString &name, const QVariantHash &context,
                    const std::function<QString()> &fallback);

}  // namespace tarn::browsertab
