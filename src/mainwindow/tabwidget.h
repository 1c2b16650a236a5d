#pragma once

// The tab widget of a window: one page per browser tab, and the tab bar
// with each tab's title text (built from tabs.title.format), tooltip,
// favicon and load-indicator colour. The tabbed browser drives it.

#include "utils/error.h"

#include <QCache>
#include <QColor>
#include <QCommonStyle>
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

// The style of the tab bar: tabs filled with their own colours, a load
// indicator stripe at their left and the title laid out within
// tabs.padding. Everything else is drawn by Qt's Fusion style.
class TabBarStyle : public QCommonStyle
{
    Q_OBJECT

public:
    // The places of a tab's parts.
    struct Layouts
    {
        QRect text;
        QRect icon;
        QRect indicator;  // invalid without indicator
    };

    explicit TabBarStyle(QObject *parent = nullptr);
    ~TabBarStyle() override;

    // The layout of a tab; false (after a warning) for an invalid tab rect.
    bool layouts(const QStyleOptionTab &option, Layouts *layouts) const;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                       QPainter *painter, const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *data = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                         SubControl sub, const QWidget *widget = nullptr) const override;
    QPixmap standardPixmap(StandardPixmap pixmap, const QStyleOption *option = nullptr,
                           const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    QPalette standardPalette() const override;
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;

private:
    QStyle *m_fusion;
};

// The tab bar of a TabWidget. Keeps per tab a map with the page title
// ("page-title") and the load-indicator colour ("indicator-color").
class TabBar : public QTabBar
{
    Q_OBJECT

public:
    // The bar's font and background; the selected tab's font.
    static inline const QString STYLESHEET = QStringLiteral(
        "QTabBar {\n"
        "    font: {{ conf.fonts.tabs.unselected }};\n"
        "    background-color: {{ conf.colors.tabs.bar.bg }};\n"
        "}\n"
        "QTabBar::tab:selected {\n"
        "    font: {{ conf.fonts.tabs.selected }};\n"
        "}\n");

    explicit TabBar(QWidget *parent = nullptr);

    // The bar is at the left or right.
    bool vertical() const { return m_vertical; }
    void set_vertical(bool vertical) { m_vertical = vertical; }
    // A mouse button is held on the bar (the user may be dragging a tab).
    bool drag_in_progress() const { return m_drag_in_progress; }

    // A value of the tab's map; TabIndexError outside the tabs.
    QVariant tab_value(int index, const QString &key) const;
    void set_tab_value(int index, const QString &key, const QVariant &value);

    // Sets the icon size from the font and tabs.favicons.scale, which makes
    // Qt lay out and repaint all tabs.
    void refresh();

    // Shows or hides the bar by tabs.show, the tab count and whether the
    // current tab shows fullscreen content.
    void maybe_hide();
    // The current tab changed: with tabs.show "switching" the bar shows
    // until tabs.show_switching_delay passes.
    void on_current_changed();
    bool auto_hide_pending() const;

    // Whether the tab at `index` is pinned.
    bool tab_pinned(int index) const;
    // Font line height plus the top and bottom of tabs.padding.
    int minimum_tab_height() const;
    // The smallest size of a tab; measured with an ellipsis instead of the
    // text when `ellipsis` is true, except for shrunk pinned tabs.
    QSize minimum_tab_size_hint(int index, bool ellipsis = true) const;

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

Q_SIGNALS:
    // A click on empty bar space asks for a new tab.
    void new_tab_requested();

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void check_index(int index) const;
    void on_repaint_interval_over();
    void clear_size_caches();

    TabBarStyle *m_style;
    QTimer *m_auto_hide_timer;
    mutable QCache<QString, QSize> m_minimum_size_cache{512};
    mutable int m_minimum_height = -1;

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
    // The frame area and the bar's visibility of the last layout done on
    // request.
    QRect m_pane;
    bool m_bar_shown = false;
};

}  // namespace tarn
