#pragma once

// The tab widget of a window: one page per browser tab, and the tab bar
// with each tab's title text (built from tabs.title.format), tooltip,
// favicon and load-indicator colour. The tabbed browser drives it.

#include "utils/error.h"

#include <QColor>
#include <QRect>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>

class QStackedWidget;
class QTimer;

namespace tarn {

namespace browsertab {
class AbstractTab;
}

// An index outside the tabs: "Tab index ({}) out of range ({})!".
class TabIndexError : public Error
{
public:
    TabIndexError(int index, int count);
    QString type_name() const override { return QStringLiteral("IndexError"); }
};

// The tab bar of a TabWidget. Keeps per tab a map with the page title
// ("page-title") and the load-indicator colour ("indicator-color").
class TabBar : public QTabBar
{
    Q_OBJECT

public:
    explicit TabBar(QWidget *parent = nullptr);

    // The bar is at the left or right.
    bool vertical() const { return m_vertical; }
    void set_vertical(bool vertical) { m_vertical = vertical; }
    // A mouse button is held on the bar (the user may be dragging a tab).
    bool drag_in_progress() const { return m_drag_in_progress; }

    // A value of the tab's map; TabIndexError outside the tabs.
    QVariant tab_value(int index, const QString &key) const;
    void set_tab_value(int index, const QString &key, const QVariant &value);

    // Re-applies the icon size, which makes Qt lay out and repaint all tabs.
    void refresh();

    // Called before a change to the tabs' texts, icons or indicators: the
    // first change after a quiet spell is painted at once, further changes
    // within the repaint interval are painted together at its end. While
    // pages load, every title, progress and icon signal of every tab changes
    // the bar, and each repaint of a window that shows a page composes the
    // whole window (the page is an OpenGL surface).
    void pace_repaint();
    // A change was painted (or let through) less than the repaint interval
    // ago.
    bool in_repaint_interval() const;
    // Changes wait for the end of the interval.
    bool repaints_held() const { return m_repaints_held; }
    int repaint_interval() const;
    // A running interval starts again with the new length.
    void set_repaint_interval(int ms);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void check_index(int index) const;
    void on_repaint_interval_over();

    bool m_vertical = false;
    bool m_drag_in_progress = false;
    QTimer *m_repaint_timer;
    bool m_repaints_held = false;
};

class TabWidget : public QTabWidget
{
    Q_OBJECT

public:
    // Title marks of the audio field.
    static const QString MUTE_STRING;     // "[M] "
    static const QString AUDIBLE_STRING;  // "[A] "

    explicit TabWidget(int win_id, QWidget *parent = nullptr);
    ~TabWidget() override;

    int win_id() const { return m_win_id; }
    TabBar *tab_bar() const { return m_bar; }

    // The tab at an index, or null.
    browsertab::AbstractTab *tab_at(int index) const;

    // Inserts the tab with an empty label and stores `label` as its page
    // title; returns the index it got (a negative index appends).
    int insertTab(int index, QWidget *page, const QString &label);
    int addTab(QWidget *page, const QString &label);

    // The page title as the page reported it; TabIndexError outside the
    // tabs.
    QString page_title(int index) const;
    // Stores the page title (and the tooltip with tabs.tooltips), then
    // updates the title text.
    void set_page_title(int index, const QString &title);

    // Whether a title in `format` changes with one of `fields` (all fields
    // when none is given): the format mentions it in braces ({perc}).
    static bool format_mentions(const QString &format, const QStringList &fields);

    // Rebuilds the title text of a tab. With `fields`, only when the format
    // mentions one of them in braces ({perc}).
    void update_tab_title(int index, const QStringList &fields = {});
    void update_tab_titles();

    // The title fields of a tab (without "index" and "aligned_index"):
    // id, current_title, title_sep, perc_raw, backend, private, audio, perc,
    // host, current_url, protocol, scroll_pos.
    QHash<QString, QString> get_tab_fields(int index) const;

    // The load indicator; an invalid colour means none.
    void set_tab_indicator_color(int index, const QColor &color);
    QColor tab_indicator_color(int index) const;

    // The tab's URL; urlutils::InvalidUrlError for an empty or invalid URL
    // or no tab at that index.
    QUrl tab_url(int index) const;

    // Shows the tab's icon if the tab shows icons (tabs.favicons.show); a
    // pinned tab on a horizontal bar with tabs.pinned.shrink shows the
    // standard file icon instead of none.
    void update_tab_favicon(browsertab::AbstractTab *tab);

Q_SIGNALS:
    // On every change of the current tab.
    void tab_index_changed(int index, int count);
    // The bar asks for a new tab.
    void new_tab_requested(const QUrl &url, bool background, bool related);

protected:
    bool event(QEvent *event) override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

private:
    void init_config();
    void on_current_changed(int index);

    // Whether QTabWidget's layout would put the bar and the pages where
    // they are.
    bool layout_is_current() const;

    int m_win_id;
    TabBar *m_bar;
    QStackedWidget *m_stack = nullptr;
    // The frame area of the last layout done on request.
    QRect m_pane;
};

}  // namespace tarn
