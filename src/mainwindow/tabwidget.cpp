/*
 * Draws a window's tab bar and keeps the label, icon and colour of its tabs up to date. The tab
 * widget stores a raw page title and an indicator colour in a map attached to each tab, builds the
 * visible label from the title format, and hands it to the bar. The bar turns the stored colour
 * and the configured colours into palette entries, and its style works out where indicator, icon
 * and text go and paints them. Label and icon changes announce themselves to the bar's repaint
 * pacing first, so that a burst of them costs few repaints. The layout handling of the tab widget
 * serves the same end by skipping layouts that would move nothing.
 */
#include "mainwindow/tabwidget.h"

#include "browser/browsertab.h"
#include "config/config.h"
#include "config/configcontainers.h"
#include "config/configtypes.h"
#include "config/configtypes_format.h"
#include "config/stylesheet.h"
#include "utils/urlutils.h"
#include "utils/usertypes.h"
#include "utils/utils.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QWheelEvent>
#include <QStyleOptionTabWidgetFrame>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace tarn {

namespace tabwidget_detail {

// Names the entry of a tab's data map that holds the page title as given, before the title format
// is applied.
const QString &page_title_key()
{
    static const QString key = QStringLiteral("page-title");
    return key;
}

// Names the entry of a tab's data map that holds the load indicator's colour. A tab without this
// entry gets no indicator painted.
const QString &indicator_color_key()
{
    static const QString key = QStringLiteral("indicator-color");
    return key;
}

// The bar is painted at most once per this many milliseconds while its
// tabs change in quick succession.
constexpr int repaint_interval_ms = 50;

QString text_option(const QString &name)
{
    return config::cache()[name].toString();
}

// "top" at or above 0 percent, "bot" at or below 100, else the
// percentage right-aligned in two places.
QString scroll_pos_text(int y)
{
    if (y <= 0)
        return QStringLiteral("top");
    if (y >= 100)
        return QStringLiteral("bot");
    return QStringLiteral("%1%").arg(y, 2);
}

// Muted wins over audible, so a muted tab that still plays shows only the mute mark. A backend
// that throws WebTabError gives an empty text, which keeps the title usable.
QString audio_text(const browsertab::AbstractTab &tab)
{
    try {
        if (tab.audio().is_muted())
            return TabWidget::MUTE_STRING;
        if (tab.audio().is_recently_audible())
            return TabWidget::AUDIBLE_STRING;
    } catch (const browsertab::WebTabError &) {
        // The backend cannot tell.
    }
    return QString();
}

// Each side of the result is optional. The callers read a missing side as 0.
configtypes::PaddingValues padding_option(const QString &name)
{
    return config::cache()[name].value<configtypes::PaddingValues>();
}

int int_option(const QString &name)
{
    return config::cache()[name].toInt();
}

// The options the minimum tab sizes depend on.
const QStringList &size_options()
{
    // Must list the options that minimum_tab_size_hint() and minimum_tab_height() read. A change
    // to one of these empties the size caches; an option read there but absent here would leave
    // old sizes in use.
    static const QStringList options{
        QStringLiteral("tabs.indicator.padding"), QStringLiteral("tabs.padding"),
        QStringLiteral("tabs.indicator.width"),   QStringLiteral("tabs.min_width"),
        QStringLiteral("tabs.pinned.shrink"),     QStringLiteral("fonts.tabs.selected"),
        QStringLiteral("fonts.tabs.unselected")};
    return options;
}

// Pixels between the icon and the text. The painting code and the size computation both use it, so
// that the measured width matches what is drawn.
constexpr int icon_padding = 4;

}  // namespace tabwidget_detail

// ---------------------------------------------------------------- TabBarStyle

TabBarStyle::TabBarStyle(QObject *parent)
    : m_fusion(QStyleFactory::create(QStringLiteral("Fusion")))
{
    // QCommonStyle takes no parent in its constructor, so it is set here. The Fusion style becomes
    // a child of this object and is deleted with it.
    setParent(parent);
    m_fusion->setParent(this);
}

TabBarStyle::~TabBarStyle() = default;

// Splits a tab's rectangle from left to right into indicator, icon and text, each step moving the
// left edge of the text further in. Returns false and leaves the result untouched when the
// rectangle is invalid. Painting and subElementRect() both rely on it, so the label is measured
// and drawn in the same place.
bool TabBarStyle::layouts(const QStyleOptionTab &option, Layouts *result) const
{
    namespace d = tabwidget_detail;
    const QRect rect = option.rect;
    if (!rect.isValid()) {
        qWarning("Could not get layouts for tab!");
        return false;
    }
    const auto padding = d::padding_option(QStringLiteral("tabs.padding"));
    const auto ind_padding = d::padding_option(QStringLiteral("tabs.indicator.padding"));
    const int pt = padding.top.value_or(0), pb = padding.bottom.value_or(0),
              pl = padding.left.value_or(0), pr = padding.right.value_or(0);
    // Example: a tab starting at x = 0 with left padding 5 has its text start at 5. An indicator 3
    // wide with paddings 0 and 4 is drawn at 5 and moves the text to 5 + 3 + 0 + 4 = 12. A 16
    // pixel icon then goes to 12 and the text to 12 + 16 + 4 = 32.
    QRect text = rect.adjusted(pl, pt, -pr, -pb);

    const int width = d::int_option(QStringLiteral("tabs.indicator.width"));
    QRect indicator;
    if (width != 0) {
        const int il = ind_padding.left.value_or(0), ir = ind_padding.right.value_or(0);
        const int top = rect.top() + pt + ind_padding.top.value_or(0);
        // QRect::bottom() is the last row inside the rectangle, top + height - 1, which is why the
        // height below adds 1 again. A tab 20 high at y = 0 without padding has bottom 19 and an
        // indicator 19 - 0 + 1 = 20 high.
        const int bottom = rect.bottom() - (pb + ind_padding.bottom.value_or(0));
        indicator = QRect(rect.left() + pl + il, top, width, bottom - top + 1);
        text.setLeft(text.left() + width + il + ir);
    }

    QSize icon_size = option.iconSize.isValid()
                          ? option.iconSize
                          : QSize(pixelMetric(PM_SmallIconSize), pixelMetric(PM_SmallIconSize));
    const bool vertical = option.shape == QTabBar::RoundedWest ||
                          option.shape == QTabBar::RoundedEast ||
                          option.shape == QTabBar::TriangularWest ||
                          option.shape == QTabBar::TriangularEast;
    // In a vertical bar with favicons the full nominal icon size stays reserved even for a smaller
    // icon, so the texts of tabs with icons line up in a column. Otherwise the icon takes only the
    // room it really fills.
    if (!(vertical && d::text_option(QStringLiteral("tabs.favicons.show")) !=
                          QLatin1String("never"))) {
        const QSize actual = option.icon.actualSize(icon_size);
        icon_size = actual.boundedTo(icon_size);
    }
    QRect icon;
    if (!option.icon.isNull()) {
        // Centres the icon on the text's rows. With rows 0 to 19 the centre is 9, so a 16 pixel
        // icon starts at 9 + 1 - 8 = 2 and leaves two rows free above and below.
        const int top = text.center().y() + 1 - icon_size.height() / 2;
        icon = QRect(QPoint(text.left(), top), icon_size);
        // An icon of zero size gives an invalid rectangle, and the text then keeps its place
        // instead of being moved by the gap alone.
        if (icon.isValid())
            text.setLeft(text.left() + icon_size.width() + d::icon_padding);
    }

    // Mirrors the text and icon inside the tab for right-to-left layouts; for left-to-right ones
    // the rectangles come back unchanged.
    result->text = visualRect(option.direction, rect, text);
    result->icon = visualRect(option.direction, rect, icon);
    result->indicator = indicator;
    return true;
}

void TabBarStyle::drawControl(ControlElement element, const QStyleOption *option,
                              QPainter *painter, const QWidget *widget) const
{
    const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
    // Only the three tab elements with a real tab option are painted here. Everything else goes to
    // Fusion.
    if (!tab || (element != CE_TabBarTab && element != CE_TabBarTabShape &&
                 element != CE_TabBarTabLabel)) {
        m_fusion->drawControl(element, option, painter, widget);
        return;
    }
    // The shape has to come first, since it fills the whole tab and would otherwise cover the
    // label.
    if (element == CE_TabBarTab) {
        drawControl(CE_TabBarTabShape, option, painter, widget);
        drawControl(CE_TabBarTabLabel, option, painter, widget);
        return;
    }
    Layouts layout;
    if (!layouts(*tab, &layout))
        return;
    if (element == CE_TabBarTabShape) {
        painter->fillRect(tab->rect, tab->palette.window());
        // The palette carries the colours from TabBar::paintEvent() to here: Window is the
        // background, WindowText the label and Base the indicator. An invalid Base colour means
        // that the tab has no indicator.
        const QColor indicator = tab->palette.base().color();
        if (layout.indicator.isValid() && indicator.isValid())
            painter->fillRect(layout.indicator, indicator);
        // The qualified call bypasses virtual dispatch and reaches the base class. An unqualified
        // one would come back to this function and recurse without end.
        QCommonStyle::drawControl(CE_TabBarTabShape, option, painter, widget);
        return;
    }
    if (!tab->icon.isNull() && layout.icon.isValid()) {
        const QIcon::Mode mode = (tab->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        const QIcon::State state = (tab->state & State_Selected) ? QIcon::On : QIcon::Off;
        tab->icon.paint(painter, layout.icon, Qt::AlignCenter, mode, state);
    }
    const auto alignment =
        config::cache()[QStringLiteral("tabs.title.alignment")].value<Qt::Alignment>();
    // The pen is changed on a painter shared by all tabs of this paint run, so its state is
    // restored afterwards.
    painter->save();
    painter->setPen(tab->palette.windowText().color());
    // TextHideMnemonic turns a doubled ampersand into a single visible one, which is the
    // counterpart of the doubling in TabWidget::update_tab_title().
    painter->drawText(layout.text, int(alignment | Qt::AlignVCenter | Qt::TextHideMnemonic),
                      tab->text);
    painter->restore();
}

int TabBarStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                             const QWidget *widget) const
{
    // Zero here keeps the style from adding room or shifting the selected tab: padding comes only
    // from the configuration, through layouts(), and scroll buttons take no width.
    switch (metric) {
    case PM_TabBarTabShiftHorizontal:
    case PM_TabBarTabShiftVertical:
    case PM_TabBarTabHSpace:
    case PM_TabBarTabVSpace:
    case PM_TabBarScrollButtonWidth:
        return 0;
    default:
        return m_fusion->pixelMetric(metric, option, widget);
    }
}

QRect TabBarStyle::subElementRect(SubElement element, const QStyleOption *option,
                                  const QWidget *widget) const
{
    // QTabBar elides the label to the width of this rectangle, so it has to be the one the label
    // is painted into. A tab without a valid layout gets an empty rectangle.
    if (element == SE_TabBarTabText) {
        if (const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option)) {
            Layouts layout;
            return layouts(*tab, &layout) ? layout.text : QRect();
        }
    }
    if (element == SE_TabWidgetTabBar || element == SE_TabBarScrollLeftButton)
        return QCommonStyle::subElementRect(element, option, widget);
    return m_fusion->subElementRect(element, option, widget);
}

// This and the following overrides pass straight through to Fusion. Without them the plain
// QCommonStyle versions would answer, and the bar would mix two looks.
void TabBarStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                QPainter *painter, const QWidget *widget) const
{
    m_fusion->drawPrimitive(element, option, painter, widget);
}

void TabBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                     QPainter *painter, const QWidget *widget) const
{
    m_fusion->drawComplexControl(control, option, painter, widget);
}

QSize TabBarStyle::sizeFromContents(ContentsType type, const QStyleOption *option,
                                    const QSize &size, const QWidget *widget) const
{
    return m_fusion->sizeFromContents(type, option, size, widget);
}

int TabBarStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                           QStyleHintReturn *data) const
{
    return m_fusion->styleHint(hint, option, widget, data);
}

QRect TabBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                  SubControl sub, const QWidget *widget) const
{
    return m_fusion->subControlRect(control, option, sub, widget);
}

QPixmap TabBarStyle::standardPixmap(StandardPixmap pixmap, const QStyleOption *option,
                                    const QWidget *widget) const
{
    return m_fusion->standardPixmap(pixmap, option, widget);
}

QIcon TabBarStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                const QWidget *widget) const
{
    return m_fusion->standardIcon(icon, option, widget);
}

QPalette TabBarStyle::standardPalette() const
{
    return m_fusion->standardPalette();
}

// Both polish() and unpolish() must go to the same style, so that whatever Fusion sets up on the
// widget is also undone by Fusion.
void TabBarStyle::polish(QWidget *widget)
{
    m_fusion->polish(widget);
}

void TabBarStyle::unpolish(QWidget *widget)
{
    m_fusion->unpolish(widget);
}

// ---------------------------------------------------------------- TabIndexError

TabIndexError::TabIndexError(int index, int count)
    : Error(QStringLiteral("Tab index (%1) out of range (%2)!").arg(index).arg(count))
{
}

// ---------------------------------------------------------------- TabBar

TabBar::TabBar(QWidget *parent)
    : QTabBar(parent),
      m_style(new TabBarStyle(this)),
      m_auto_hide_timer(new QTimer(this)),
      m_repaint_timer(new QTimer(this))
{
    namespace d = tabwidget_detail;
    // setStyle() does not take ownership; the style lives as long as the bar because it was
    // created as its child.
    setStyle(m_style);
    stylesheet::set_register(this);
    m_repaint_timer->setSingleShot(true);
    m_repaint_timer->setInterval(d::repaint_interval_ms);
    connect(m_repaint_timer, &QTimer::timeout, this, &TabBar::on_repaint_interval_over);
    m_auto_hide_timer->setSingleShot(true);
    m_auto_hide_timer->setInterval(d::int_option(QStringLiteral("tabs.show_switching_delay")));
    connect(m_auto_hide_timer, &QTimer::timeout, this, &TabBar::maybe_hide);
    config::on_change(QStringLiteral("tabs.show_switching_delay"), this, [this] {
        m_auto_hide_timer->setInterval(
            tabwidget_detail::int_option(QStringLiteral("tabs.show_switching_delay")));
    });
    config::on_change(QStringLiteral("tabs.show"), this, [this] { maybe_hide(); });
    for (const QString &option : d::size_options())
        config::on_change(option, this, [this] { clear_size_caches(); });
    config::on_change(QStringLiteral("colors.tabs"), this, [this] { update(); });
    // After the style sheet above has taken the new font.
    config::on_change(QStringLiteral("fonts.tabs"), this, [this] { refresh(); });
    // Runs once control is back in the event loop, when the tab widget that is still constructing
    // this bar has been set up.
    QTimer::singleShot(0, this, &TabBar::maybe_hide);
}

void TabBar::clear_size_caches()
{
    // Both values are computed again on the next request; -1 marks the height as unknown.
    m_minimum_size_cache.clear();
    m_minimum_height = -1;
}

// Works only while the bar is a direct child of its TabWidget. With another parent, or an index
// that has no tab, the answer is false.
bool TabBar::tab_pinned(int index) const
{
    const auto *widget = qobject_cast<const TabWidget *>(parentWidget());
    const browsertab::AbstractTab *tab = widget ? widget->tab_at(index) : nullptr;
    return tab && tab->data().pinned;
}

// A fullscreen current tab hides the bar whatever the mode is. Mode "switching" hides it here as
// well, since on_current_changed() is what shows it for a while. Mode "multiple" hides it at a
// count of exactly 1.
void TabBar::maybe_hide()
{
    const QString mode = tabwidget_detail::text_option(QStringLiteral("tabs.show"));
    const auto *widget = qobject_cast<const TabWidget *>(parentWidget());
    const browsertab::AbstractTab *tab =
        widget ? widget->tab_at(widget->currentIndex()) : nullptr;
    const bool fullscreen = tab && tab->data().fullscreen;
    if (mode == QLatin1String("never") || mode == QLatin1String("switching") ||
        (mode == QLatin1String("multiple") && count() == 1) || fullscreen)
        hide();
    else
        show();
}

void TabBar::on_current_changed()
{
    maybe_hide();
    if (tabwidget_detail::text_option(QStringLiteral("tabs.show")) ==
        QLatin1String("switching")) {
        // Undoes the hiding that maybe_hide() has just done for this mode. Starting a running
        // timer restarts it, so the bar stays through a series of quick switches and goes one full
        // delay after the last of them.
        show();
        m_auto_hide_timer->start();
    }
}

bool TabBar::auto_hide_pending() const
{
    return m_auto_hide_timer->isActive();
}

int TabBar::minimum_tab_height() const
{
    // Computed once and kept until clear_size_caches(). A font 15 high with paddings 2 and 3 gives
    // 20, and tabSizeHint() uses this height for all tabs alike.
    if (m_minimum_height < 0) {
        const auto padding = tabwidget_detail::padding_option(QStringLiteral("tabs.padding"));
        m_minimum_height =
            fontMetrics().height() + padding.top.value_or(0) + padding.bottom.value_or(0);
    }
    return m_minimum_height;
}

// The narrowest size a tab may get. With `ellipsis` the title may shrink to an ellipsis; without
// it the full title has to fit. Results are cached, because QTabBar asks again for its tabs
// whenever it lays them out.
QSize TabBar::minimum_tab_size_hint(int index, bool ellipsis) const
{
    namespace d = tabwidget_detail;
    const QIcon icon = tabIcon(index);
    int icon_width = 0;
    if (!icon.isNull())
        icon_width = std::min(icon.actualSize(iconSize()).width(), iconSize().width()) +
                     d::icon_padding;
    const bool pinned = tab_pinned(index);
    const QString text = tabText(index);
    // The key holds what differs between tabs; the options are covered by emptying the cache. The
    // separator keeps the title and the icon width apart: without it, title "a1" with width 20 and
    // title "a" with width 120 would both read "a120".
    const QString key = text + QLatin1Char('\x1f') + QString::number(icon_width) +
                        QLatin1Char(ellipsis ? 'e' : '-') + QLatin1Char(pinned ? 'p' : '-');
    if (const QSize *cached = m_minimum_size_cache.object(key))
        return *cached;

    const bool shrink = config::cache()[QStringLiteral("tabs.pinned.shrink")].toBool();
    const QFontMetrics metrics = fontMetrics();
    // A shrunk pinned tab in a horizontal bar is measured with its whole title even when an
    // ellipsis is allowed. The minimum below lets a title narrower than the ellipsis, such as an
    // empty one, take only its own width.
    const QString measured = (pinned && shrink && !m_vertical) || !ellipsis
                                 ? text
                                 : QString(QChar(0x2026));
    const int text_width =
        std::min(metrics.horizontalAdvance(measured), metrics.horizontalAdvance(text));
    const auto padding = d::padding_option(QStringLiteral("tabs.padding"));
    int padding_h = padding.left.value_or(0) + padding.right.value_or(0);
    const int indicator_width = d::int_option(QStringLiteral("tabs.indicator.width"));
    if (indicator_width != 0) {
        const auto ind = d::padding_option(QStringLiteral("tabs.indicator.padding"));
        padding_h += ind.left.value_or(0) + ind.right.value_or(0);
    }
    // Example: text 10, icon with gap 20, tab paddings 5 + 5, indicator paddings 0 + 4 and
    // indicator 3 add up to 47.
    int width = text_width + icon_width + padding_h + indicator_width;
    const int min_width = d::int_option(QStringLiteral("tabs.min_width"));
    // With pinned shrinking on, tabs.min_width counts only for unpinned tabs of a horizontal bar:
    // a minimum of 100 raises 47 to 100 there, while a pinned tab stays at 47. With shrinking off
    // it counts for all tabs, and a negative setting changes nothing because the larger value
    // wins.
    if ((!m_vertical && min_width > 0 && !pinned) || !shrink)
        width = std::max(width, min_width);
    const QSize size(width, minimum_tab_height());
    // The cache takes ownership of the copy and may drop it at once, so the local value is
    // returned and not the cached one.
    m_minimum_size_cache.insert(key, new QSize(size));
    return size;
}

QSize TabBar::minimumTabSizeHint(int index) const
{
    return minimum_tab_size_hint(index);
}

// The size a tab would like to have, which QTabBar may reduce down to minimumTabSizeHint() when
// the tabs do not fit.
QSize TabBar::tabSizeHint(int index) const
{
    if (count() == 0)
        return QSize();
    const int height = minimum_tab_height();
    int width;
    if (m_vertical) {
        // The width is either a number of pixels or a text such as "15%", taken from the window
        // and not from the bar, whose own width follows from this value. In a window 1200 wide,
        // "15%" gives 1200 * 15 / 100 = 180.
        const QVariant value = config::cache()[QStringLiteral("tabs.width")];
        const QString text = value.toString();
        if (value.userType() == QMetaType::QString && text.endsWith(QLatin1Char('%')))
            width = window()->width() * text.chopped(1).toInt() / 100;
        else
            width = value.toInt();
    } else if (tab_pinned(index) &&
               config::cache()[QStringLiteral("tabs.pinned.shrink")].toBool()) {
        width = minimum_tab_size_hint(index, false).width();
    } else {
        // Each tab asks for the whole bar, so that the tabs share the room when QTabBar shrinks
        // them. The floor of 10 keeps the request positive while the bar has no width yet;
        // tabs.max_width is applied after it.
        width = std::max(this->width(), 10);
        const int max_width = tabwidget_detail::int_option(QStringLiteral("tabs.max_width"));
        if (max_width > 0)
            width = std::min(width, max_width);
    }
    return QSize(width, height);
}

void TabBar::paintEvent(QPaintEvent *event)
{
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        if (!event->region().intersects(option.rect))
            continue;
        // The parts must be added in this order to form an existing option name. The first tab, if
        // pinned and selected, reads "colors.tabs.pinned.selected.odd.bg"; odd and even count from
        // 1, so index 0 is odd.
        QString name = QStringLiteral("colors.tabs");
        if (tab_pinned(i))
            name += QLatin1String(".pinned");
        if (i == currentIndex())
            name += QLatin1String(".selected");
        name += (i + 1) % 2 == 1 ? QLatin1String(".odd") : QLatin1String(".even");
        option.palette.setColor(QPalette::Window,
                                config::cache()[name + QLatin1String(".bg")].value<QColor>());
        option.palette.setColor(QPalette::WindowText,
                                config::cache()[name + QLatin1String(".fg")].value<QColor>());
        const QVariant indicator =
            tabData(i).toMap().value(tabwidget_detail::indicator_color_key());
        option.palette.setColor(QPalette::Base,
                                indicator.isValid() ? indicator.value<QColor>() : QColor());
        painter.drawControl(QStyle::CE_TabBarTab, option);
    }
}

// Call this before the change that would repaint the bar. The first change starts the interval and
// is painted normally; later ones within it are held back by turning updates off. With a 50 ms
// interval, changes at 0, 10 and 30 ms give one repaint at once and one at 50 ms.
void TabBar::pace_repaint()
{
    if (!m_repaint_timer->isActive()) {
        m_repaint_timer->start();
        return;
    }
    m_repaints_held = true;
    if (updatesEnabled())
        setUpdatesEnabled(false);
}

void TabBar::on_repaint_interval_over()
{
    // Nothing was held back, so the timer stays stopped and the next change is painted immediately
    // again.
    if (!m_repaints_held)
        return;
    m_repaints_held = false;
    // Updates may have been turned on again in the meantime, as update_tab_titles() does. Setting
    // the flag once more would then have no effect, so the repaint is requested directly.
    if (updatesEnabled())
        update();
    else
        setUpdatesEnabled(true);  // repaints the whole bar
    // The repaint just caused opens a new interval, which keeps the limit in force for as long as
    // changes keep coming.
    m_repaint_timer->start();
}

bool TabBar::in_repaint_interval() const
{
    return m_repaint_timer->isActive();
}

int TabBar::repaint_interval() const
{
    return m_repaint_timer->interval();
}

void TabBar::set_repaint_interval(int ms)
{
    m_repaint_timer->setInterval(ms);
}

// QTabBar answers a bad index with an empty value and ignores a write to it; this check turns both
// into a TabIndexError.
void TabBar::check_index(int index) const
{
    if (index < 0 || index >= count())
        throw TabIndexError(index, count());
}

QVariant TabBar::tab_value(int index, const QString &key) const
{
    check_index(index);
    // A key that was not set gives an invalid QVariant, which callers can tell apart from a bad
    // index, since that throws.
    return tabData(index).toMap().value(key);
}

void TabBar::set_tab_value(int index, const QString &key, const QVariant &value)
{
    check_index(index);
    // Reads, changes and writes back the whole map, so the other entries survive. Setting tab data
    // does not repaint the bar; a caller whose value is visible has to request that.
    QVariantMap map = tabData(index).toMap();
    map.insert(key, value);
    setTabData(index, map);
}

void TabBar::refresh()
{
    // A square of the font's line height less 2, times the scale.
    const double scale = config::cache()[QStringLiteral("tabs.favicons.scale")].toDouble();
    // With a font 18 high, a scale of 1.0 gives 16 and one of 1.5 gives 24; fractions are cut off.
    const int side = static_cast<int>((fontMetrics().height() - 2) * scale);
    setIconSize(QSize(side, side));
}

void TabBar::mousePressEvent(QMouseEvent *event)
{
    namespace d = tabwidget_detail;
    // Set for a press of any button and cleared on release. Meanwhile update_tab_titles() leaves
    // the bar visible, as hiding it would disturb a tab being dragged.
    m_drag_in_progress = true;
    const QString button = d::text_option(QStringLiteral("tabs.close_mouse_button"));
    if ((event->button() == Qt::RightButton && button == QLatin1String("right")) ||
        (event->button() == Qt::MiddleButton && button == QLatin1String("middle"))) {
        // The configured close button is handled entirely here and not passed to QTabBar, so the
        // press neither selects nor drags a tab. A press beside the tabs follows the second
        // option, and a value not named below does nothing.
        event->accept();
        const int index = tabAt(event->pos());
        if (index >= 0) {
            Q_EMIT tabCloseRequested(index);
            return;
        }
        const QString on_bar = d::text_option(QStringLiteral("tabs.close_mouse_button_on_bar"));
        if (on_bar == QLatin1String("new-tab"))
            Q_EMIT new_tab_requested();
        else if (on_bar == QLatin1String("close-current") && count() > 0)
            Q_EMIT tabCloseRequested(currentIndex());
        else if (on_bar == QLatin1String("close-last") && count() > 0)
            Q_EMIT tabCloseRequested(count() - 1);
        return;
    }
    QTabBar::mousePressEvent(event);
}

void TabBar::wheelEvent(QWheelEvent *event)
{
    if (config::cache()[QStringLiteral("tabs.mousewheel_switching")].toBool())
        QTabBar::wheelEvent(event);
    else
        event->ignore();
}

void TabBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_drag_in_progress = false;
    QTabBar::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------- TabWidget

const QString TabWidget::MUTE_STRING = QStringLiteral("[M] ");
const QString TabWidget::AUDIBLE_STRING = QStringLiteral("[A] ");

TabWidget::TabWidget(int win_id, QWidget *parent)
    : QTabWidget(parent), m_win_id(win_id), m_bar(new TabBar(this))
{
    // Qt wants the bar replaced before the first tab is added.
    setTabBar(m_bar);
    setDocumentMode(true);
    setElideMode(Qt::ElideRight);
    setUsesScrollButtons(true);
    m_bar->setDrawBase(false);
    m_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    init_config();

    // The whole setup runs again on such a change, so init_config() must stay repeatable.
    config::on_change(QStringLiteral("tabs"), this, [this] { init_config(); });
    config::on_change(QStringLiteral("tabs.title"), this, [this] { update_tab_titles(); });
    connect(this, &QTabWidget::currentChanged, this, &TabWidget::on_current_changed);
    // A move changes the index of the tabs it passes, which their titles may show. The titles are
    // rebuilt from the event loop, after the move has been handled.
    connect(m_bar, &QTabBar::tabMoved, this,
            [this] { QTimer::singleShot(0, this, &TabWidget::update_tab_titles); });
    // Qt forwards the bar's close requests only for tabs with close buttons,
    // which these tabs never have.
    connect(m_bar, &QTabBar::tabCloseRequested, this, &QTabWidget::tabCloseRequested);
    connect(m_bar, &TabBar::new_tab_requested, this, [this] {
        Q_EMIT new_tab_requested(config::cache()[QStringLiteral("url.default_page")].toUrl(),
                                 false, false);
    });
    // QTabWidget offers no accessor for the stack that holds its pages. Searching direct children
    // only avoids finding a stack inside a page. If none is found, layout_is_current() answers
    // false and each layout request is carried out in full.
    m_stack = findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
}

// Tells whether a new layout would leave everything where it is, by comparing the places the style
// gives now with the actual ones. Says no for a hidden widget and when there is a corner widget,
// whose size is not compared here.
bool TabWidget::layout_is_current() const
{
    if (!isVisible() || !m_stack || cornerWidget(Qt::TopLeftCorner) ||
        cornerWidget(Qt::TopRightCorner) || cornerWidget(Qt::BottomLeftCorner) ||
        cornerWidget(Qt::BottomRightCorner))
        return false;
    // The places QTabWidget gives the bar and the pages, computed the way it
    // computes them.
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    const QRect bar = style()->subElementRect(QStyle::SE_TabWidgetTabBar, &option, this);
    const QRect pages = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
    const QRect pane = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
    // The pane has no widget to read a position from, so it is compared with the one event() noted
    // after the last full layout, as is the bar's visibility.
    return bar == m_bar->geometry() && pages == m_stack->geometry() && pane == m_pane &&
           m_bar_shown == m_bar->isVisibleTo(this);
}

bool TabWidget::event(QEvent *event)
{
    // Every changed tab text or icon, and every change of a layout inside a
    // page, asks for a new layout here; QTabWidget then lays out the bar and
    // the pages and repaints the whole widget, which in a window showing a
    // page composes the whole window again. When the bar and the pages keep
    // their places, only the size hint goes on to the parent.
    if (event->type() == QEvent::LayoutRequest) {
        if (layout_is_current()) {
            updateGeometry();
            return true;
        }
        const bool handled = QTabWidget::event(event);
        QStyleOptionTabWidgetFrame option;
        initStyleOption(&option);
        // Noted after the base class has finished, so that the next request is compared with the
        // layout now in effect.
        m_pane = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
        m_bar_shown = m_bar->isVisibleTo(this);
        return handled;
    }
    return QTabWidget::event(event);
}

TabWidget::~TabWidget()
{
    // The pages go when QWidget deletes the children; by then this object
    // is no TabWidget any more and must not hear about it.
    disconnect(this, nullptr, this, nullptr);
    disconnect(m_bar, nullptr, this, nullptr);
}

void TabWidget::init_config()
{
    setMovable(true);
    setTabsClosable(false);
    const auto position = config::cache()[QStringLiteral("tabs.position")]
                              .value<QTabWidget::TabPosition>();
    setTabPosition(position);
    // The bar computes widths differently when vertical, so it has to learn of the orientation
    // along with the position.
    m_bar->set_vertical(position == QTabWidget::West || position == QTabWidget::East);
    m_bar->setSelectionBehaviorOnRemove(config::cache()[QStringLiteral("tabs.select_on_remove")]
                                            .value<QTabBar::SelectionBehavior>());
    m_bar->refresh();
}

// Null for an index out of range and for a page that is not an AbstractTab.
browsertab::AbstractTab *TabWidget::tab_at(int index) const
{
    return qobject_cast<browsertab::AbstractTab *>(widget(index));
}

int TabWidget::insertTab(int index, QWidget *page, const QString &label)
{
    // The base class calls tabInserted() from within this call, which builds all titles while the
    // new tab has no page title yet; the next line supplies it. The page has to be an AbstractTab,
    // or building its title throws TabIndexError. The returned index is used because -1 means
    // appending.
    const int inserted = QTabWidget::insertTab(index, page, QString());
    set_page_title(inserted, label);
    return inserted;
}

int TabWidget::addTab(QWidget *page, const QString &label)
{
    return insertTab(-1, page, label);
}

// The title as set by set_page_title(), in contrast to tabText(), which is the formatted label.
QString TabWidget::page_title(int index) const
{
    return m_bar->tab_value(index, tabwidget_detail::page_title_key()).toString();
}

void TabWidget::set_page_title(int index, const QString &title)
{
    // Has to be stored first, as update_tab_title() reads it back through get_tab_fields().
    m_bar->set_tab_value(index, tabwidget_detail::page_title_key(), title);
    if (config::cache()[QStringLiteral("tabs.tooltips")].toBool())
        setTabToolTip(index, plain_rich_text(title));
    update_tab_title(index);
}

bool TabWidget::format_mentions(const QString &format, const QStringList &fields)
{
    // No fields means an unconditional update. The braces make the match exact: "perc" is found in
    // "{perc}" but not in "{perc_raw}".
    return fields.isEmpty() ||
           std::any_of(fields.begin(), fields.end(), [&](const QString &field) {
               return format.contains(QLatin1Char('{') + field + QLatin1Char('}'));
           });
}

// Rebuilds one label from the format for pinned or unpinned tabs. Callers that know what changed
// pass the fields, and a format without them ends the work before any value is gathered.
void TabWidget::update_tab_title(int index, const QStringList &fields)
{
    const browsertab::AbstractTab *tab = tab_at(index);
    if (!tab)
        throw TabIndexError(index, count());
    const QString format = tabwidget_detail::text_option(
        tab->data().pinned ? QStringLiteral("tabs.title.format_pinned")
                           : QStringLiteral("tabs.title.format"));
    if (!format_mentions(format, fields))
        return;

    QString text;
    if (!format.isEmpty()) {
        configtypes::FormatArgs args;
        args.named = get_tab_fields(index);
        // This reference points into the hash and must not be used after the inserts below, which
        // may move its entries.
        QString &title = args.named[QStringLiteral("current_title")];
        // Qt reads a single ampersand in a tab label as a mnemonic. "R&D" becomes "R&&D" here and
        // is painted as "R&D" again.
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        const QString count_text = QString::number(count());
        args.named.insert(QStringLiteral("index"), QString::number(index + 1));
        // Padded to the width of the largest index, so that labels line up: among 12 tabs the
        // third gets " 3".
        args.named.insert(QStringLiteral("aligned_index"),
                          QString::number(index + 1).rightJustified(count_text.size()));
        text = configtypes::format_braces(format, args);
    }
    // An unchanged label is not set again, which spares the bar a new layout and a repaint.
    if (tabText(index) != text) {
        // The bar's own setter: QTabWidget's lays out the whole widget at
        // once, while the bar asks for a layout only where its size changes
        // (see event()).
        m_bar->pace_repaint();
        m_bar->setTabText(index, text);
    }
}

void TabWidget::update_tab_titles()
{
    // Each text change makes the bar measure every tab again; with many
    // tabs it is cheaper to take the bar away meanwhile.
    const bool hide_bar = count() > 10 && !m_bar->drag_in_progress() && m_bar->isVisible();
    // Updates go off before the bar is hidden and come back only after it is shown again, so the
    // short absence is not painted. The bar was visible before, so showing it again restores the
    // earlier state.
    if (hide_bar) {
        m_bar->setUpdatesEnabled(false);
        m_bar->setVisible(false);
    }
    for (int i = 0; i < count(); ++i)
        update_tab_title(i);
    if (hide_bar) {
        m_bar->setVisible(true);
        m_bar->setUpdatesEnabled(true);
    }
}

// Collects the values that a title format can name. The position fields "index" and
// "aligned_index" are added by update_tab_title(). An index without a tab throws TabIndexError.
QHash<QString, QString> TabWidget::get_tab_fields(int index) const
{
    const browsertab::AbstractTab *tab = tab_at(index);
    if (!tab)
        throw TabIndexError(index, count());
    QHash<QString, QString> fields;
    const QString title = page_title(index);
    fields.insert(QStringLiteral("id"), QString::number(tab->tab_id()));
    fields.insert(QStringLiteral("current_title"), title);
    // Empty along with the title, so a format does not begin or end with a lone separator.
    fields.insert(QStringLiteral("title_sep"), title.isEmpty() ? QString() : QStringLiteral(" - "));
    fields.insert(QStringLiteral("perc_raw"), QString::number(tab->progress()));
    fields.insert(QStringLiteral("backend"),
                  tab->backend() ? usertypes::enum_name(*tab->backend()) : QString());
    fields.insert(QStringLiteral("private"),
                  tab->is_private() ? QStringLiteral(" [Private Mode] ") : QString());
    fields.insert(QStringLiteral("audio"), tabwidget_detail::audio_text(*tab));
    // Filled only during loading, for example "[42%] ", whereas "perc_raw" is there at any time.
    fields.insert(QStringLiteral("perc"),
                  tab->load_status() == usertypes::LoadStatus::loading
                      ? QStringLiteral("[%1%] ").arg(tab->progress())
                      : QString());

    QString host;
    QString display;
    QString protocol;
    // An empty or invalid URL leaves these three fields empty, but they are still inserted below,
    // so a format naming them can be filled in.
    try {
        const QUrl url = tab_url(index);
        host = url.host();
        display = url.toDisplayString();
        protocol = url.scheme();
    } catch (const urlutils::InvalidUrlError &) {
    }
    fields.insert(QStringLiteral("host"), host);
    fields.insert(QStringLiteral("current_url"), display);
    fields.insert(QStringLiteral("protocol"), protocol);
    fields.insert(QStringLiteral("scroll_pos"),
                  tabwidget_detail::scroll_pos_text(tab->scroller().pos_perc().second));
    return fields;
}

void TabWidget::set_tab_indicator_color(int index, const QColor &color)
{
    // Also the index check, since reading the colour throws for a bad index. An equal colour ends
    // here without a repaint.
    if (tab_indicator_color(index) == color)
        return;
    m_bar->set_tab_value(index, tabwidget_detail::indicator_color_key(), color);
    m_bar->pace_repaint();
    // Needed because storing tab data repaints nothing. If the pacing holds updates back, the
    // colour appears with the repaint at the end of the interval.
    m_bar->update(m_bar->tabRect(index));
}

QColor TabWidget::tab_indicator_color(int index) const
{
    const QVariant value = m_bar->tab_value(index, tabwidget_detail::indicator_color_key());
    // An invalid colour means that none was set.
    return value.isValid() ? value.value<QColor>() : QColor();
}

QUrl TabWidget::tab_url(int index) const
{
    const browsertab::AbstractTab *tab = tab_at(index);
    const QUrl url = tab ? tab->url() : QUrl();
    // A missing tab is treated like an empty URL and reported as InvalidUrlError, not as
    // TabIndexError; get_tab_fields() catches that one error.
    if (!url.isValid())
        throw urlutils::InvalidUrlError(url);
    return url;
}

void TabWidget::update_tab_favicon(browsertab::AbstractTab *tab)
{
    // A tab that this widget does not hold is ignored, so a late icon change does no harm.
    const int index = indexOf(tab);
    if (index < 0)
        return;
    QIcon icon = tab->data().should_show_icon() ? tab->icon() : QIcon();
    // A shrunk pinned tab always shows an icon.
    if (icon.isNull() &&
        tabwidget_detail::text_option(QStringLiteral("tabs.favicons.show")) !=
            QLatin1String("never") &&
        config::cache()[QStringLiteral("tabs.pinned.shrink")].toBool() && !m_bar->vertical() &&
        tab->data().pinned)
        icon = style()->standardIcon(QStyle::SP_FileIcon);
    m_bar->pace_repaint();
    m_bar->setTabIcon(index, icon);
    if (config::cache()[QStringLiteral("tabs.tabs_are_windows")].toBool())
        window()->setWindowIcon(tab->icon());
}

void TabWidget::tabInserted(int index)
{
    QTabWidget::tabInserted(index);
    // All titles are rebuilt, since one more tab shifts the indexes after it and can widen the
    // aligned ones. maybe_hide() comes last because the rebuild may show the bar again, and
    // because mode "multiple" depends on the new count.
    update_tab_titles();
    m_bar->maybe_hide();
}

void TabWidget::tabRemoved(int index)
{
    QTabWidget::tabRemoved(index);
    update_tab_titles();
    m_bar->maybe_hide();
    // The current tab may stay while the count changes.
    Q_EMIT tab_index_changed(currentIndex(), count());
}

void TabWidget::on_current_changed(int index)
{
    // The bar goes first, as its visibility depends on the mode and on whether the new current tab
    // is fullscreen. The index is -1 once no tab is left.
    m_bar->on_current_changed();
    Q_EMIT tab_index_changed(index, count());
}

}  // namespace tarn
