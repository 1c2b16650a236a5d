/*
 * Turns open windows into session files and session files back into windows. Saving goes from
 * collect() through window_data() and tab_data() to plain records, which to_file_data() and
 * write_file() put out as YAML. Loading goes through read_file() and the Reader, which drops bad
 * values with a warning, to load_window() and load_tab(). Both paths meet in these records, so a
 * key written by entry_data() needs its counterpart in Reader::tab(). init() creates the manager
 * and connects it to the quitter, the windows and the completion; the commands fail until it has
 * run.
 */
#include "misc/sessions.h"

#include "app/quitter.h"
#include "browser/browsertab.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "completion/models/completionfuncs.h"
#include "config/config.h"
#include "config/statefile.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"
#include "misc/throttle.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/orderedmap.h"
#include "utils/savefile.h"
#include "utils/standarddir.h"
#include "utils/urlutils.h"
#include "utils/utils.h"
#include "utils/yaml.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::sessions {

namespace sessions_detail {

using browsertab::TabHistoryItem;

// A QPointer turns null by itself when the manager is destroyed, so instance() never hands out a
// dangling one.
QPointer<SessionManager> &instance()
{
    static QPointer<SessionManager> manager;
    return manager;
}

// The leading underscore marks a name as internal: load() does not make it the current session,
// and the commands refuse it without --force.
const QString &autosave_name()
{
    static const QString name = QStringLiteral("_autosave");
    return name;
}

// A session of this name is meant for one start: load_default() deletes its file after loading it.
const QString &restart_name()
{
    static const QString name = QStringLiteral("_restart");
    return name;
}

bool is_placeholder(const QUrl &url)
{
    return url.scheme() == QLatin1String("tarn") && url.host() == QLatin1String("back");
}

QString encoded(const QUrl &url)
{
    return QString::fromLatin1(url.toEncoded());
}

// The entries of a tab as sessions write them: the restored ones still
// waiting for the tab to be shown, else the engine's.
QVector<TabHistoryItem> tab_items(const browsertab::AbstractTab &tab)
{
    const browsertab::AbstractHistory &history = tab.history();
    // Entries deferred by a lazy load_tab() are returned as they were restored, zoom and scroll
    // position included. Asking the engine instead would lose the history of a tab that has not
    // been shown yet.
    if (history.has_pending_items())
        return history.pending_items();
    QVector<TabHistoryItem> items;
    const int count = history.count();
    // This index counts the engine's entries, invalid ones included, so it is compared with i and
    // not with the number of items kept. With three entries, the first one invalid and current at
    // 2, the active item is the second in the result.
    const int current = history.current_idx();
    for (int i = 0; i < count; ++i) {
        const browsertab::HistoryItem engine_item = history.item_at(i);
        if (!engine_item.is_valid)
            continue;
        TabHistoryItem item;
        item.url = engine_item.url;
        item.original_url = engine_item.original_url;
        item.title = engine_item.title;
        item.active = i == current;
        if (engine_item.last_visited.isValid())
            item.last_visited = engine_item.last_visited;
        // Zoom and scroll position come from the live tab, which has them for the page it shows,
        // so the other entries get none.
        if (item.active) {
            item.user_data.insert(QStringLiteral("zoom"), tab.zoom().factor());
            item.user_data.insert(QStringLiteral("scroll-pos"), tab.scroller().pos_px());
        }
        items << item;
    }
    // A tab whose first page is still loading has no entry yet: what it
    // loads stands in, so that an autosave written meanwhile brings it back.
    if (items.isEmpty()) {
        // url(true) is preferred, and url() is used when that is empty. If neither gives a usable
        // URL the result stays empty and is saved as an empty history list, which Reader::tab()
        // accepts.
        const QUrl url = tab.url(true).isEmpty() ? tab.url() : tab.url(true);
        if (url.isValid() && !url.isEmpty()) {
            TabHistoryItem item;
            item.url = url;
            item.original_url = url;
            item.title = tab.title();
            item.active = true;
            items << item;
        }
    }
    return items;
}

// Builds the mapping of one entry. Keys without a value of interest are left out and Reader::tab()
// fills in the default: the entry's own URL for a missing original-url, false for a missing
// active. The pinned state belongs to the tab but is repeated in each entry, because that is where
// the reader looks for it.
QVariantMap entry_data(const TabHistoryItem &item, bool pinned)
{
    QVariantMap entry;
    entry.insert(QStringLiteral("url"), encoded(item.url));
    entry.insert(QStringLiteral("title"), item.title);
    if (!item.original_url.isEmpty() && item.original_url != item.url)
        entry.insert(QStringLiteral("original-url"), encoded(item.original_url));
    if (item.active)
        entry.insert(QStringLiteral("active"), true);
    // Written even when the time is unknown, as empty text, which visit_value() takes as unknown
    // and not as a bad value. The ISO format used here has whole seconds, so milliseconds are
    // dropped.
    entry.insert(QStringLiteral("last_visited"),
                 item.last_visited && item.last_visited->isValid()
                     ? item.last_visited->toString(Qt::ISODate)
                     : QString());
    if (item.user_data.contains(QStringLiteral("zoom")))
        entry.insert(QStringLiteral("zoom"), item.user_data.value(QStringLiteral("zoom")).toDouble());
    if (item.user_data.contains(QStringLiteral("scroll-pos"))) {
        const QPoint pos = item.user_data.value(QStringLiteral("scroll-pos")).toPoint();
        entry.insert(QStringLiteral("scroll-pos"),
                     QVariantMap{{QStringLiteral("x"), pos.x()}, {QStringLiteral("y"), pos.y()}});
    }
    entry.insert(QStringLiteral("pinned"), pinned);
    return entry;
}

// A mapping of a session file as a QVariantMap (the loader keeps the
// file's order in an OrderedMap).
QVariantMap as_map(const QVariant &value)
{
    // Values are looked up by key from here on, so losing the file's order does no harm. Something
    // that is no mapping can come out as an empty map, which is why callers ask is_map() first.
    if (value.userType() == qMetaTypeId<OrderedMap>())
        return value.value<OrderedMap>().to_variant_map();
    return value.toMap();
}

bool is_map(const QVariant &value)
{
    return value.userType() == qMetaTypeId<OrderedMap>() || value.userType() == QMetaType::QVariantMap;
}

bool is_list(const QVariant &value)
{
    return value.userType() == QMetaType::QVariantList;
}

// ---------------------------------------------------------------- values

std::optional<bool> flag_value(const QVariant &value)
{
    // The type is tested instead of letting QVariant convert, which would take the text "yes" or
    // the number 1 as true. The value readers below work alike: nullopt stands for an unusable
    // value, which the Reader then reports.
    if (value.userType() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<QString> text_value(const QVariant &value)
{
    if (value.userType() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// An absolute URL: the engine cannot restore an entry without one.
std::optional<QUrl> url_value(const QVariant &value)
{
    const std::optional<QString> text = text_value(value);
    if (!text || text->isEmpty())
        return std::nullopt;
    // Text without a scheme counts as relative and is refused: "about:blank" passes, "notes/today"
    // does not.
    const QUrl url(*text);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

// A zoom factor the tab takes: not negative, and small enough for the
// tab's zoom percentage to be an int.
std::optional<double> zoom_value(const QVariant &value)
{
    // Whole numbers arrive as LongLong and fractions as Double, so 1 and 1.5 are both taken. The
    // upper bound is 2147483647 / 100 = 21474836.47: 21474836 passes, 21474837 does not, and zero
    // is allowed. isfinite() is needed for not-a-number, which neither comparison would catch.
    double factor = 0;
    if (value.userType() == QMetaType::LongLong)
        factor = double(value.toLongLong());
    else if (value.userType() == QMetaType::Double)
        factor = value.toDouble();
    else
        return std::nullopt;
    if (!std::isfinite(factor) || factor < 0 || factor > std::numeric_limits<int>::max() / 100.0)
        return std::nullopt;
    return factor;
}

std::optional<QByteArray> geometry_value(const QVariant &value)
{
    if (value.userType() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<int> coordinate_value(const QVariant &value)
{
    if (value.userType() != QMetaType::LongLong)
        return std::nullopt;
    // Checked before narrowing: 2147483647 fits, while 2147483648 would change its value in the
    // cast. A fraction such as 10.5 is a Double and was refused above.
    const qlonglong number = value.toLongLong();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

std::optional<QPoint> scroll_value(const QVariant &value)
{
    if (!is_map(value))
        return std::nullopt;
    // A missing x or y reads as an invalid QVariant and fails coordinate_value() like a bad one,
    // so half a position is never used.
    const QVariantMap pos = as_map(value);
    const std::optional<int> x = coordinate_value(pos.value(QStringLiteral("x")));
    const std::optional<int> y = coordinate_value(pos.value(QStringLiteral("y")));
    if (!x || !y)
        return std::nullopt;
    return QPoint(*x, *y);
}

// The time of the last visit: unknown for empty text or null, and not ok
// for a bad value.
struct Visit
{
    // Tells apart the two results without a time: with ok set the visit is unknown and draws no
    // warning, without it the value was bad and does.
    bool ok = true;
    std::optional<QDateTime> time;
};

Visit visit_value(const QVariant &value)
{
    if (!value.isValid())
        return {};
    // Stays invalid unless a branch fills it. A QDate has no time of day and matches neither
    // branch, so it ends as a bad value, just like text that does not parse.
    QDateTime time;
    if (value.userType() == QMetaType::QDateTime) {
        time = value.toDateTime();
    } else if (value.userType() == QMetaType::QString) {
        if (value.toString().isEmpty())
            return {};
        time = QDateTime::fromString(value.toString(), Qt::ISODate);
    }
    if (!time.isValid())
        return {false, std::nullopt};
    return {true, time};
}

// A value as warnings show it: scalars as written, containers by kind.
QString describe(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("null");
    // Mappings are tested before the switch because the type id of OrderedMap is assigned at run
    // time and cannot be a case label.
    if (is_map(value))
        return QStringLiteral("a mapping");
    switch (value.userType()) {
    case QMetaType::QVariantList:
        return QStringLiteral("a list");
    case QMetaType::QByteArray:
        return QStringLiteral("binary data");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        return QString::number(value.toDouble());
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODate);
    case QMetaType::QString:
        // The quotes tell the text 'true' from the flag true in a warning; elide() shortens long
        // text.
        return QLatin1Char('\'') + elide(value.toString(), 60) + QLatin1Char('\'');
    default:
        return QString::fromLatin1(value.typeName());
    }
}

// ---------------------------------------------------------------- reading

// Where in a session file a value is, as warnings name it (counted from 1;
// 0 where it is not in a window, tab or entry).
struct Place
{
    QString session;
    int window = 0;
    int tab = 0;
    int entry = 0;

    // Takes an index counted from 0, stores it plus 1, and resets the deeper levels. For a session
    // "work", in_window(0), in_tab(1) and in_entry(2) in turn read "Session work, window 1, tab 2,
    // entry 3".
    Place in_window(int index) const { return {session, index + 1, 0, 0}; }
    Place in_tab(int index) const { return {session, window, index + 1, 0}; }
    Place in_entry(int index) const { return {session, window, tab, index + 1}; }

    QString text() const
    {
        QString text = QStringLiteral("Session %1").arg(session);
        if (window)
            text += QStringLiteral(", window %1").arg(window);
        if (tab)
            text += QStringLiteral(", tab %1").arg(tab);
        if (entry)
            text += QStringLiteral(", entry %1").arg(entry);
        return text;
    }
};

// Reads the records of a session file, leaving out what cannot be used
// with a warning each (see from_file_data()).
class Reader
{
public:
    // Holds a reference, so the caller's list has to outlive the Reader. Warnings are appended and
    // earlier ones stay.
    explicit Reader(QStringList &warnings) : m_warnings(warnings) {}

    // Problems at the top level throw, since nothing could be restored from such a file; below it,
    // a bad window, tab or entry is dropped on its own. An empty windows list is no error and
    // gives a session without windows.
    SessionData session(const QVariant &data, const Place &place)
    {
        if (!data.isValid())
            throw SessionError(QStringLiteral("Got empty session file"));
        if (!is_map(data))
            throw SessionError(QStringLiteral("Invalid session file: the session is no mapping"));
        const QVariant windows = as_map(data).value(QStringLiteral("windows"));
        if (!is_list(windows))
            throw SessionError(QStringLiteral("Invalid session file: windows is no list"));
        SessionData session;
        const QVariantList list = windows.toList();
        for (int i = 0; i < list.size(); ++i) {
            // The new variable hides the method of the same name, hence the this->. The place uses
            // the index in the file, so numbering in warnings does not shift when a window is
            // skipped.
            if (std::optional<SessionWindow> window = this->window(list.at(i), place.in_window(i)))
                session.windows << *window;
        }
        return session;
    }

private:
    // The text is joined directly to the place and has to bring its own separator: "Session work,
    // window 2" and ": no tabs; window skipped".
    void warn(const Place &place, const QString &text) { m_warnings << place.text() + text; }

    void bad(const Place &place, const QString &key, const QVariant &value, const QString &expected,
             const QString &consequence)
    {
        warn(place, QStringLiteral(": %1 is %2, not %3; %4")
                        .arg(key, describe(value), expected, consequence));
    }

    void missing(const Place &place, const QString &key, const QString &consequence)
    {
        warn(place, QStringLiteral(": no %1; %2").arg(key, consequence));
    }

    // A record that is no mapping.
    bool check_record(const Place &place, const QVariant &value)
    {
        if (is_map(value))
            return true;
        warn(place, QStringLiteral(" is %1, not a mapping; skipped").arg(describe(value)));
        return false;
    }

    // The flag `key` of `record`: false without it, and for a bad value.
    bool flag(const Place &place, const QVariantMap &record, const QString &key)
    {
        // A missing flag draws no warning, because to_file_data() leaves out the ones that are
        // false.
        if (!record.contains(key))
            return false;
        const std::optional<bool> flag = flag_value(record.value(key));
        if (!flag)
            bad(place, key, record.value(key), QStringLiteral("true or false"), QStringLiteral("ignored"));
        return flag.value_or(false);
    }

    // `key` of `record` read with `read`; nullopt without it, and for a
    // bad value (with the warning for it).
    template <typename Read>
    auto read_key(const Place &place, const QVariantMap &record, const QString &key, Read read,
                  const QString &expected) -> decltype(read(QVariant()))
    {
        // The result type is whatever `read` returns, so it has to be an optional. A missing key
        // and a bad value look the same to the caller; only the bad value is reported.
        if (!record.contains(key))
            return std::nullopt;
        auto value = read(record.value(key));
        if (!value)
            bad(place, key, record.value(key), expected, QStringLiteral("ignored"));
        return value;
    }

    // Reads the flags and the geometry before the tabs, so their warnings appear even if the
    // window is skipped in the end. A window is returned only with at least one usable tab.
    std::optional<SessionWindow> window(const QVariant &value, const Place &place)
    {
        if (!check_record(place, value))
            return std::nullopt;
        const QVariantMap record = as_map(value);
        SessionWindow window;
        window.active = flag(place, record, QStringLiteral("active"));
        window.is_private = flag(place, record, QStringLiteral("private"));
        window.geometry = read_key(place, record, QStringLiteral("geometry"), geometry_value,
                                   QStringLiteral("window geometry"));
        if (!record.contains(QStringLiteral("tabs"))) {
            missing(place, QStringLiteral("tabs"), QStringLiteral("window skipped"));
            return std::nullopt;
        }
        const QVariant tabs = record.value(QStringLiteral("tabs"));
        if (!is_list(tabs)) {
            bad(place, QStringLiteral("tabs"), tabs, QStringLiteral("a list"),
                QStringLiteral("window skipped"));
            return std::nullopt;
        }
        const QVariantList list = tabs.toList();
        for (int i = 0; i < list.size(); ++i) {
            if (std::optional<SessionTab> tab = this->tab(list.at(i), place.in_tab(i)))
                window.tabs << *tab;
        }
        if (window.tabs.isEmpty()) {
            // Distinguishes a list that was empty in the file from one whose tabs were all
            // dropped; in the second case each tab has left a warning of its own.
            warn(place, list.isEmpty() ? QStringLiteral(": no tabs; window skipped")
                                       : QStringLiteral(": no tab left; window skipped"));
            return std::nullopt;
        }
        return window;
    }

    // Reads the values of the whole tab, then walks the history once, keeping the usable entries
    // and settling which one is active. A returned tab either has no entries, because its list in
    // the file was empty, or has exactly one active entry.
    std::optional<SessionTab> tab(const QVariant &value, const Place &place)
    {
        if (!check_record(place, value))
            return std::nullopt;
        const QVariantMap record = as_map(value);
        SessionTab tab;
        tab.active = flag(place, record, QStringLiteral("active"));
        // Older files keep the zoom and scroll position of the whole tab.
        const std::optional<double> tab_zoom =
            read_key(place, record, QStringLiteral("zoom"), zoom_value, QStringLiteral("a zoom factor"));
        const std::optional<QPoint> tab_scroll = read_key(
            place, record, QStringLiteral("scroll-pos"), scroll_value, QStringLiteral("a position with x and y"));
        if (!record.contains(QStringLiteral("history"))) {
            missing(place, QStringLiteral("history"), QStringLiteral("tab skipped"));
            return std::nullopt;
        }
        const QVariant history = record.value(QStringLiteral("history"));
        if (!is_list(history)) {
            bad(place, QStringLiteral("history"), history, QStringLiteral("a list"),
                QStringLiteral("tab skipped"));
            return std::nullopt;
        }
        const QVariantList list = history.toList();
        // The active entry: its index in the file and among the entries.
        int active_entry = -1;
        // active_entry is the index in the file, used in the warning about a second active entry,
        // and active_index the position in tab.entries. They differ once an entry is skipped: with
        // the first entry dropped and the second one active they are 1 and 0.
        int active_index = -1;
        // An active entry that was skipped leaves its mark to the entry
        // kept before it, or to the first one when there is none; this is
        // the number of entries kept before it.
        int skipped_active = -1;
        for (int i = 0; i < list.size(); ++i) {
            const Place at = place.in_entry(i);
            if (!check_record(at, list.at(i)))
                continue;
            const QVariantMap entry = as_map(list.at(i));
            // Read before the URL is checked, so even an entry that gets skipped has a say, and
            // the last usable value in the list decides for the tab.
            if (const std::optional<bool> pinned = read_key(at, entry, QStringLiteral("pinned"), flag_value,
                                                            QStringLiteral("true or false")))
                tab.pinned = *pinned;
            bool active = flag(at, entry, QStringLiteral("active"));
            std::optional<QUrl> url;
            if (!entry.contains(QStringLiteral("url"))) {
                missing(at, QStringLiteral("url"), QStringLiteral("entry skipped"));
            } else {
                url = url_value(entry.value(QStringLiteral("url")));
                if (!url) {
                    bad(at, QStringLiteral("url"), entry.value(QStringLiteral("url")),
                        QStringLiteral("a URL"), QStringLiteral("entry skipped"));
                }
            }
            if (!url) {
                // Remembers only the first skipped active entry. It is consulted after the loop,
                // and only if no usable entry carried the mark itself.
                if (active && skipped_active == -1)
                    skipped_active = tab.entries.size();
                continue;
            }
            // The first usable active entry wins. If entries 2 and 4 are both marked, active_entry
            // is 1, the warning for entry 4 names entry 2, and entry 4 is kept without its mark.
            if (active && active_entry != -1) {
                warn(at, QStringLiteral(": active is true, but entry %1 is active already; ignored")
                             .arg(active_entry + 1));
                active = false;
            }
            TabHistoryItem item;
            item.url = *url;
            item.original_url = read_key(at, entry, QStringLiteral("original-url"), url_value,
                                         QStringLiteral("a URL"))
                                    .value_or(*url);
            item.title = read_key(at, entry, QStringLiteral("title"), text_value, QStringLiteral("a text"))
                             .value_or(QString());
            if (entry.contains(QStringLiteral("last_visited"))) {
                const QVariant visited = entry.value(QStringLiteral("last_visited"));
                const Visit visit = visit_value(visited);
                if (visit.ok)
                    item.last_visited = visit.time;
                else
                    bad(at, QStringLiteral("last_visited"), visited, QStringLiteral("a date and time"),
                        QStringLiteral("ignored"));
            }
            // A zoom of the whole tab goes to each kept entry and beats the entry's own, which is
            // then not read at all, so a bad one there draws no warning. The scroll position below
            // follows the same rule.
            const std::optional<double> zoom =
                tab_zoom ? tab_zoom
                         : read_key(at, entry, QStringLiteral("zoom"), zoom_value,
                                    QStringLiteral("a zoom factor"));
            if (zoom)
                item.user_data.insert(QStringLiteral("zoom"), *zoom);
            const std::optional<QPoint> scroll =
                tab_scroll ? tab_scroll
                           : read_key(at, entry, QStringLiteral("scroll-pos"), scroll_value,
                                      QStringLiteral("a position with x and y"));
            if (scroll)
                item.user_data.insert(QStringLiteral("scroll-pos"), *scroll);
            if (active) {
                item.active = true;
                active_entry = i;
                active_index = tab.entries.size();
            }
            tab.entries << item;
        }
        if (tab.entries.isEmpty()) {
            // An empty list in the file describes a tab without pages and is kept. A list that
            // became empty by skipping is dropped, so that no blank tab stands in for lost pages.
            if (list.isEmpty())
                return tab;
            warn(place, QStringLiteral(": no entry left; tab skipped"));
            return std::nullopt;
        }
        // Files without any active mark end up here too; the newest entry, at the end of the list,
        // is then chosen.
        if (active_index == -1) {
            if (skipped_active == -1) {
                warn(place, QStringLiteral(": no entry is active; the last one is"));
                active_index = tab.entries.size() - 1;
            } else {
                // Goes to the entry kept just before the skipped one. With A and B kept ahead of
                // it, skipped_active is 2 and B at index 1 gets the mark. If nothing was kept
                // ahead of it, 0 - 1 is raised to 0 and the first kept entry gets it.
                active_index = qMax(skipped_active - 1, 0);
            }
            tab.entries[active_index].active = true;
        }
        return tab;
    }

    QStringList &m_warnings;
};

bool lazy_restore()
{
    return config::instance().get(QStringLiteral("session.lazy_restore")).toBool();
}

// Messages shown for the bad values of one load; the rest are only
// logged.
constexpr int shown_warnings = 10;

}  // namespace sessions_detail

// ---------------------------------------------------------------- files

QVariantMap to_file_data(const SessionData &session)
{
    namespace d = sessions_detail;
    // Flags that are false and a missing geometry are left out, which the Reader takes as false
    // and as no geometry. The tabs and history lists are written even when empty, because the
    // Reader skips a window or tab that lacks the key.
    QVariantList windows;
    for (const SessionWindow &window : session.windows) {
        QVariantMap window_data;
        if (window.active)
            window_data.insert(QStringLiteral("active"), true);
        if (window.geometry)
            window_data.insert(QStringLiteral("geometry"), *window.geometry);
        if (window.is_private)
            window_data.insert(QStringLiteral("private"), true);
        QVariantList tabs;
        for (const SessionTab &tab : window.tabs) {
            QVariantMap tab_data;
            if (tab.active)
                tab_data.insert(QStringLiteral("active"), true);
            QVariantList history;
            for (const browsertab::TabHistoryItem &item : tab.entries)
                history << d::entry_data(item, tab.pinned);
            tab_data.insert(QStringLiteral("history"), history);
            tabs << tab_data;
        }
        window_data.insert(QStringLiteral("tabs"), tabs);
        windows << window_data;
    }
    return QVariantMap{{QStringLiteral("windows"), windows}};
}

SessionData from_file_data(const QVariant &data, const QString &name, QStringList &warnings)
{
    namespace d = sessions_detail;
    // Only the session name is set here; the other levels stay 0 and are filled in as the Reader
    // descends.
    d::Place place;
    place.session = name;
    return d::Reader(warnings).session(data, place);
}

void write_file(const QString &path, const SessionData &session)
{
    try {
        SaveFile file = savefile_open(path, SaveFile::Mode::Binary);
        // The dump has to succeed before commit() is reached; an exception skips the commit. Both
        // error types become SessionError, so callers of save() have one type to handle.
        yaml_dump(to_file_data(session), file.device());
        file.commit();
    } catch (const FileError &e) {
        throw SessionError(e.text());
    } catch (const YamlError &e) {
        throw SessionError(e.text());
    }
}

SessionData read_file(const QString &path, const QString &name, QStringList &warnings)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SessionError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got without reporting a failure, so the error state is asked
    // for afterwards. A partly read file could otherwise parse as a shorter session.
    if (file.error() != QFileDevice::NoError)
        throw SessionError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    QVariant data;
    try {
        data = yaml_load(bytes);
    } catch (const YamlError &e) {
        throw SessionError(e.text());
    }
    return from_file_data(data, name, warnings);
}

// Autosaves run through a Throttle, so frequent requests do not each rewrite the file. The
// sessions directory is not created here; init() does that beforehand.
SessionManager::SessionManager(const QString &base_path, QObject *parent)
    : QObject(parent),
      m_base_path(base_path),
      m_autosave(new Throttle([this](const QVariantList &) { autosave_now(); }, 60000, this))
{
}

// The configured name comes first, then the current session, then "default". With "work"
// configured, a save without a name goes to "work" even while another session is the current one.
QString SessionManager::default_name() const
{
    const QString configured =
        config::instance().get(QStringLiteral("session.default_name")).toString();
    if (!configured.isEmpty())
        return configured;
    if (!m_current.isEmpty())
        return m_current;
    return QStringLiteral("default");
}

// A name that is absolute after expand_user() is used as a path, others lead into the sessions
// directory: "work" becomes "work.yml" there. With must_exist, an absolute path without a file
// falls through to the second form, and because filePath() returns absolute names unchanged,
// "/tmp/work" is then tried as "/tmp/work.yml". Without must_exist nothing is checked, so a
// missing directory shows up only when the file is written.
QString SessionManager::path_for(const QString &name, bool must_exist) const
{
    const QString expanded = urlutils::expand_user(name);
    if (QDir::isAbsolutePath(expanded) && (!must_exist || QFileInfo::exists(expanded)))
        return expanded;
    const QString path = QDir(m_base_path).filePath(name + QStringLiteral(".yml"));
    if (must_exist && !QFileInfo::exists(path))
        throw SessionNotFoundError(path);
    return path;
}

bool SessionManager::exists(const QString &name) const
{
    try {
        // Uses the same lookup as load() and delete_session(), so the three agree on which file a
        // name leads to.
        path_for(name, true);
        return true;
    } catch (const SessionNotFoundError &) {
        return false;
    }
}

QStringList SessionManager::list_sessions() const
{
    QStringList names;
    const QFileInfoList files =
        QDir(m_base_path).entryInfoList({QStringLiteral("*.yml")}, QDir::Files, QDir::Name);
    // Cuts off the last suffix only: "a.b.yml" is listed as "a.b", which path_for() turns back
    // into the same file. Internal sessions are listed as well.
    for (const QFileInfo &file : files)
        names << file.completeBaseName();
    // Sorted again because the suffix affected the first order: as file names, "a-b.yml" comes
    // before "a.yml", since '-' sorts before '.', but as session names "a" comes before "a-b".
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- saving

SessionTab SessionManager::tab_data(browsertab::AbstractTab *tab, bool active) const
{
    namespace d = sessions_detail;
    SessionTab data;
    data.active = active;
    data.pinned = tab->data().pinned;
    const QString tab_title = tab->title();
    for (browsertab::TabHistoryItem item : d::tab_items(*tab)) {
        // A placeholder is left out and an active mark on it moves to the last entry kept: A
        // followed by an active placeholder is saved as an active A. With no entry before it the
        // mark is lost, and the Reader picks an entry when the file is loaded.
        if (d::is_placeholder(item.url)) {
            // It stands for the entry before it.
            if (item.active && !data.entries.isEmpty())
                data.entries.last().active = true;
            continue;
        }
        // The tab's own title belongs to the page it shows, so it can stand in only for the active
        // entry. Any entry still without a title gets its URL as text.
        if (item.title.isEmpty() && item.active)
            item.title = tab_title;
        if (item.title.isEmpty())
            item.title = item.url.toDisplayString();
        data.entries << item;
    }
    return data;
}

SessionWindow SessionManager::window_data(MainWindow *window, bool active) const
{
    SessionWindow data;
    data.active = active;
    // Qt's own binary form of size and position; load_window() passes it back to the MainWindow
    // constructor.
    data.geometry = window->saveGeometry();
    data.is_private = window->is_private();
    TabbedBrowser *browser = window->tabbed_browser();
    const browsertab::AbstractTab *current = browser->current_widget();
    for (browsertab::AbstractTab *tab : browser->widgets())
        data.tabs << tab_data(tab, tab == current);
    return data;
}

// A window asked for by id is taken even if it is private; with_private matters only when all
// windows are collected. An id that matches no open window gives a session without windows.
SessionData SessionManager::collect(std::optional<int> only_window, bool with_private) const
{
    SessionData data;
    // Null while none of the program's windows has the focus. Then no window is marked active, and
    // loading that session activates none.
    const QWidget *active_window = QApplication::activeWindow();
    for (MainWindow *window : open_windows()) {
        if (only_window && window->win_id() != *only_window)
            continue;
        if (window->is_private() && !with_private && !only_window)
            continue;
        data.windows << window_data(window, window == active_window);
    }
    return data;
}

// Returns the name that was used, which for an empty argument is the one default_name() chose, so
// that the command can show it. Saving does not make the session the current one; load() does
// that.
QString SessionManager::save(const QString &name, const SaveOptions &options)
{
    const QString session = name.isEmpty() ? default_name() : name;
    const QString path = path_for(session);
    TLOG_DEBUG(log::sessions(), QStringLiteral("Saving session %1 to %2...").arg(session, path));
    SessionData data;
    // The records kept by save_last_window_session() are written as they are, so only_window and
    // with_private have no effect here. If there are none, the error is logged and the name
    // returned with nothing written.
    if (options.last_window) {
        if (!m_last_window_session) {
            TLOG_ERROR(log::sessions(),
                       QStringLiteral("No session of the last window to save as %1").arg(session));
            return session;
        }
        data = *m_last_window_session;
    } else {
        data = collect(options.only_window, options.with_private);
    }
    write_file(path, data);
    // Stored after the write, so a save that throws leaves the earlier name in place for
    // load_default().
    if (options.load_next_time)
        configfiles::state().set(QStringLiteral("general"), QStringLiteral("session"), session);
    return session;
}

void SessionManager::save_autosave()
{
    // While windows go away during shutdown, an autosave could record a session with some of them
    // already missing.
    if (app::quitter() && app::quitter()->is_shutting_down())
        return;
    m_autosave->call();
}

// Called back by the throttle, where no caller is waiting for an exception, so a failure ends in
// the log.
void SessionManager::autosave_now()
{
    try {
        save(sessions_detail::autosave_name());
    } catch (const SessionError &e) {
        TLOG_ERROR(log::sessions(), QStringLiteral("Failed to save autosave session: %1").arg(e.text()));
    }
}

void SessionManager::delete_autosave()
{
    // Cancelled before the file is deleted; a call still pending could otherwise write it again
    // afterwards.
    m_autosave->cancel();
    try {
        delete_session(sessions_detail::autosave_name());
    } catch (const SessionNotFoundError &) {
        // No autosave was written.
    } catch (const SessionError &e) {
        TLOG_ERROR(log::sessions(), QStringLiteral("Failed to delete autosave session: %1").arg(e.text()));
    }
}

void SessionManager::save_last_window_session(MainWindow *window)
{
    // collect() would take this window despite its being private, because it is asked for by id,
    // so the check has to be made here.
    if (window->is_private())
        return;
    // Kept in memory because the window may be gone by the time save() is called with last_window.
    m_last_window_session = collect(window->win_id());
}

// ---------------------------------------------------------------- loading

void SessionManager::load_tab(browsertab::AbstractTab *tab, const SessionTab &record, bool lazy)
{
    if (record.pinned)
        tab->set_pinned(true);
    try {
        // A lazy restore only leaves the entries with the history as pending, where tab_items()
        // finds them if the session is saved before the tab is shown. The other branch gives them
        // to the engine at once.
        if (lazy)
            tab->history().defer_items(record.entries);
        else
            tab->history().private_api().load_items(record.entries);
    } catch (const Error &e) {
        // Converted so that the handler in load_window() sees it and removes the half-filled
        // window.
        throw SessionError(e.text());
    }
    // Announces the saved title right away, since a lazily restored tab has not loaded a page that
    // could supply one. Only the active entry's title is used.
    for (const browsertab::TabHistoryItem &item : record.entries) {
        if (item.active && !item.title.isEmpty())
            Q_EMIT tab->title_changed(item.title);
    }
}

void SessionManager::load_window(const SessionWindow &record, bool lazy)
{
    auto *window = new MainWindow(record.is_private, record.geometry);
    TabbedBrowser *browser = window->tabbed_browser();
    browsertab::AbstractTab *active_tab = nullptr;
    // Every tab is there before the window shows: then only the current
    // tab is ever shown, and with lazy restore only it loads.
    try {
        for (const SessionTab &tab_record : record.tabs) {
            // Opening each tab at the current tab count appends it, which keeps the order of the
            // file.
            browsertab::AbstractTab *tab =
                browser->tabopen(std::nullopt, false, /*related=*/false, browser->tab_count());
            load_tab(tab, tab_record, lazy);
            // The Reader does not limit a window to one active tab; if several are marked, the
            // last one becomes current.
            if (tab_record.active)
                active_tab = tab;
        }
    } catch (const SessionError &) {
        // A window that does not load as saved goes again before anything
        // saw it; kept, it would be saved with every later session.
        delete window;
        throw;
    }
    if (active_tab)
        browser->widget()->setCurrentWidget(active_tab);
    window->show();
    if (record.active) {
        const QPointer<MainWindow> guard(window);
        // Runs once control returns to the event loop, when load() has shown the remaining windows
        // too; they would otherwise appear after this one was activated.
        QTimer::singleShot(0, window, [guard] {
            if (guard)
                guard->activateWindow();
        });
    }
}

// Finds and reads the file and checks for private windows before opening anything, so an error in
// these steps leaves the open windows as they were. Existing windows stay open; closing them is
// left to the load command.
void SessionManager::load(const QString &name, bool temporary)
{
    namespace d = sessions_detail;
    const QString path = path_for(name, true);
    TLOG_DEBUG(log::sessions(), QStringLiteral("Loading session %1 from %2...").arg(name, path));
    QStringList warnings;
    const SessionData session = read_file(path, name, warnings);
    // One private window is enough to refuse the whole session, and no part of it is opened.
    const bool any_private = std::any_of(session.windows.cbegin(), session.windows.cend(),
                                         [](const SessionWindow &window) { return window.is_private; });
    if (any_private && !private_window_refusal().isEmpty())
        throw SessionError(
            QStringLiteral("Can't load a session with private windows in single process mode."));

    // With 13 warnings, the first 10 are shown as messages, the last 3 go to the log, and one more
    // message gives the number 3. A badly damaged file thus cannot flood the user.
    for (int i = 0; i < warnings.size(); ++i) {
        if (i < d::shown_warnings)
            message::warning(warnings.at(i));
        else
            TLOG_WARNING(log::sessions(), warnings.at(i));
    }
    if (warnings.size() > d::shown_warnings) {
        message::warning(QStringLiteral("Session %1: %2 more bad values left out, see the log")
                             .arg(name)
                             .arg(warnings.size() - d::shown_warnings));
    }

    // Read once, so the whole session is restored in the same way.
    const bool lazy = d::lazy_restore();
    for (const SessionWindow &window : session.windows)
        load_window(window, lazy);
    // A session without windows loads without an error but does not count as loaded.
    if (!session.windows.isEmpty())
        m_did_load = true;
    // Loading "work" makes it the name default_name() falls back on; "_restart", or any load with
    // `temporary` set, leaves the earlier name.
    if (!name.startsWith(QLatin1Char('_')) && !temporary)
        m_current = name;
}

// Compares the canonical form of the containing directories, so symbolic links and ".." in the
// path do not mislead it. The added slash keeps "/data/sessions-old" from matching
// "/data/sessions". A base directory that does not exist has an empty canonical path and contains
// nothing.
bool SessionManager::in_base_path(const QString &path) const
{
    const QString base = QFileInfo(m_base_path).canonicalFilePath();
    const QString dir = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    return !base.isEmpty() && (dir == base || dir.startsWith(base + QLatin1Char('/')));
}

void SessionManager::delete_session(const QString &name)
{
    const QString path = path_for(name, true);
    // A name can be any path: outside the sessions directory only what
    // reads as a session goes.
    if (!in_base_path(path)) {
        try {
            QStringList warnings;
            // Read only to see whether it throws; the records and the warnings are dropped. Bad
            // values inside are tolerated, while a file without a windows list is refused.
            read_file(path, name, warnings);
        } catch (const SessionError &e) {
            throw NotASessionError(
                QStringLiteral("Not deleting %1: it is not a session file (%2)").arg(path, e.text()));
        }
    }
    QFile file(path);
    if (!file.remove())
        throw SessionError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    TLOG_DEBUG(log::sessions(), QStringLiteral("Deleted session %1.").arg(name));
}

// An explicit name comes first, then an existing autosave, then the name stored by a save with
// load_next_time. If none is there, nothing is loaded. Errors become messages, so the caller gets
// no SessionError from a failed load.
void SessionManager::load_default(const QString &name)
{
    namespace d = sessions_detail;
    QString session = name;
    if (session.isEmpty()) {
        if (exists(d::autosave_name()))
            session = d::autosave_name();
        else
            session = configfiles::state()
                          .value(QStringLiteral("general"), QStringLiteral("session"))
                          .value_or(QString());
    }
    if (session.isEmpty())
        return;
    const auto forget_stored_name = [] {
        configfiles::state().remove(QStringLiteral("general"), QStringLiteral("session"));
    };
    try {
        load(session);
    } catch (const SessionNotFoundError &) {
        message::error(QStringLiteral("Session %1 not found!").arg(session));
        // The file is gone, so keeping its name would bring the same message at the next start.
        forget_stored_name();
        return;
    } catch (const SessionError &e) {
        // The name and the file stay for another try.
        message::error(QStringLiteral("Failed to load session %1: %2").arg(session, e.text()));
        return;
    }
    // The stored name serves for one successful load and is also dropped when an autosave or an
    // explicit name was loaded instead.
    forget_stored_name();
    if (session == d::restart_name()) {
        try {
            // Deleted only after loading worked; a restart session that failed to load has already
            // returned above with its file intact. A failure here is only logged, since the
            // windows are open by now.
            delete_session(session);
        } catch (const SessionError &e) {
            TLOG_ERROR(log::sessions(),
                       QStringLiteral("Failed to delete session %1: %2").arg(session, e.text()));
        }
    }
}

// ---------------------------------------------------------------- init

SessionManager *instance()
{
    return sessions_detail::instance();
}

// Creates the manager, makes it the one instance() returns and installs the callbacks other parts
// use. If the directory cannot be created, this is logged and setup goes on; a later save then
// reports its own error.
SessionManager *init(QObject *parent)
{
    const QString base_path = QDir(standarddir::data()).filePath(QStringLiteral("sessions"));
    if (!QDir().mkpath(base_path))
        TLOG_ERROR(log::sessions(), QStringLiteral("Failed to create %1").arg(base_path));
    auto *manager = new SessionManager(base_path, parent);
    sessions_detail::instance() = manager;
    objreg::register_object(QStringLiteral("session-manager"), manager);

    // The hooks are set only if a quitter exists at this point, so it has to be created before
    // init() is called.
    if (app::Quitter *quitter = app::quitter()) {
        app::Quitter::Hooks &hooks = quitter->hooks();
        // The callbacks can outlive the manager, so they hold guarded pointers. Saving throws when
        // it is gone, because the caller expects a file; deleting the autosave does nothing, and
        // the default name is empty.
        const QPointer<SessionManager> guard(manager);
        hooks.save_session = [guard](const QString &name, bool with_private, bool last_window,
                                     bool load_next_time) {
            if (!guard)
                throw Error(QStringLiteral("sessions are not available"));
            SessionManager::SaveOptions options;
            options.with_private = with_private;
            options.last_window = last_window;
            options.load_next_time = load_next_time;
            guard->save(name, options);
        };
        hooks.delete_autosave = [guard] {
            if (guard)
                guard->delete_autosave();
        };
        hooks.default_session = [guard] { return guard ? guard->default_name() : QString(); };
    }
    window_hooks().save_last_window_session = [guard = QPointer<SessionManager>(manager)](
                                                  MainWindow *window) {
        if (guard)
            guard->save_last_window_session(window);
    };
    completion::sources().sessions = [guard = QPointer<SessionManager>(manager)] {
        if (!guard)
            throw Error(QStringLiteral("no session manager"));
        return guard->list_sessions();
    };
    return manager;
}

// ---------------------------------------------------------------- commands

namespace sessions_commands {

using commands::ArgType;
using commands::CommandCall;
using commands::CommandError;
using usertypes::CommandValue;

// Turns a missing manager into a command error, so the command bodies can use the reference
// without a null check.
SessionManager &manager()
{
    SessionManager *sessions = instance();
    if (!sessions)
        throw CommandError(QStringLiteral("Sessions are not available"));
    return *sessions;
}

// `what` is the verb put into the message, for example "load" or "delete". Only the first
// character of the name is looked at, so a full path to an internal session's file is not held
// back.
void refuse_internal(const QString &name, bool force, const QString &what)
{
    if (name.startsWith(QLatin1Char('_')) && !force) {
        throw CommandError(
            QStringLiteral("%1 is an internal session, use --force to %2 anyways.").arg(name, what));
    }
}

// Shared by the delete command and by the load command's --delete. A missing session and a file
// that is no session get messages of their own; other failures are also written to the log.
void delete_or_fail(const QString &name)
{
    try {
        manager().delete_session(name);
    } catch (const SessionNotFoundError &) {
        throw CommandError(QStringLiteral("Session %1 not found!").arg(name));
    } catch (const NotASessionError &e) {
        throw CommandError(e.text());
    } catch (const SessionError &e) {
        TLOG_ERROR(log::sessions(), QStringLiteral("Error while deleting session!\n%1").arg(e.text()));
        throw CommandError(QStringLiteral("Error while deleting session: %1").arg(e.text()));
    }
}

const commands::Registration session_load_command(
    commands::declare("session_load",
                      [](const CommandCall &call) {
                          const QString name = call.text("name");
                          refuse_internal(name, call.flag("force"), QStringLiteral("load"));
                          // Taken before loading, so --clear closes just the windows that were
                          // open earlier and not the ones the session brings.
                          const QVector<MainWindow *> old_windows = open_windows();
                          try {
                              manager().load(name, call.flag("temp"));
                          } catch (const SessionNotFoundError &) {
                              throw CommandError(QStringLiteral("Session %1 not found!").arg(name));
                          } catch (const SessionError &e) {
                              throw CommandError(
                                  QStringLiteral("Error while loading session: %1").arg(e.text()));
                          }
                          // Reached only if loading did not throw, so after a failed load neither
                          // the old windows are closed nor the file is deleted.
                          if (call.flag("clear")) {
                              for (MainWindow *window : old_windows)
                                  window->close();
                          }
                          if (call.flag("delete"))
                              delete_or_fail(name);
                      })
        .desc("Load a session.")
        .pos("name", ArgType::text(), "The name of the session.")
        .completion(QStringLiteral("session"))
        .flag("clear", ArgType::boolean(), false, "Close all existing windows.")
        .flag("temp", ArgType::boolean(), false, "Don't set the current session for :session-save.")
        .flag("force", ArgType::boolean(), false, "Force loading internal sessions (starting with an "
                                                  "underline).")
        .flag("delete", ArgType::boolean(), false, "Delete the saved session once it has loaded."));

const commands::Registration session_save_command(
    commands::declare("session_save",
                      [](const CommandCall &call) {
                          QString name = call.text("name");
                          const bool force = call.flag("force");
                          if (!name.isEmpty())
                              refuse_internal(name, force, QStringLiteral("save"));
                          // Replaces a name given along with it. No check for internal names is
                          // needed, because load() does not make an underscore name the current
                          // one.
                          if (call.flag("current")) {
                              if (manager().current().isEmpty())
                                  throw CommandError(QStringLiteral("No session loaded currently!"));
                              name = manager().current();
                          }
                          SessionManager::SaveOptions options;
                          const bool only_active = call.flag("only_active_window");
                          // Without this flag only_window stays unset and collect() goes through
                          // all windows. With it the window is saved even if it is private and
                          // --with-private was not given.
                          if (only_active)
                              options.only_window = call.integer("win_id");
                          options.with_private = call.flag("with_private");
                          QString saved;
                          try {
                              // An empty name is resolved by save(), so the message below shows
                              // the returned name and not the argument.
                              saved = manager().save(name, options);
                          } catch (const SessionError &e) {
                              throw CommandError(
                                  QStringLiteral("Error while saving session: %1").arg(e.text()));
                          }
                          if (!call.flag("quiet"))
                              message::info(QStringLiteral("Saved session %1.").arg(saved));
                      })
        .desc("Save a session.")
        .opt("name", ArgType::text(), QString(),
             "The name of the session. If not given, the session configured in "
             "session.default_name is saved.")
        .completion(QStringLiteral("session"))
        .flag("current", ArgType::boolean(), false, "Save the current session instead of the default.")
        .flag("quiet", ArgType::boolean(), false, "Don't show confirmation message.")
        .flag("force", ArgType::boolean(), false, "Force saving internal sessions (starting with an "
                                                  "underline).")
        .flag("only_active_window", ArgType::boolean(), false,
              "Saves only tabs of the currently active window.")
        .flag("with_private", ArgType::boolean(), false, "Include private windows.")
        .short_flag('p')
        .value("win_id", CommandValue::win_id));

const commands::Registration session_delete_command(
    commands::declare("session_delete",
                      [](const CommandCall &call) {
                          const QString name = call.text("name");
                          refuse_internal(name, call.flag("force"), QStringLiteral("delete"));
                          delete_or_fail(name);
                      })
        .desc("Delete a session.")
        .pos("name", ArgType::text(), "The name of the session.")
        .completion(QStringLiteral("session"))
        .flag("force", ArgType::boolean(), false, "Force deleting internal sessions (starting with "
                                                  "an underline)."));

}  // namespace sessions_commands

}  // namespace tarn::sessions
