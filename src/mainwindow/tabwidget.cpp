#include "mainwindow/tabwidget.h"

#include "browser/browsertab.h"
#include "config/config.h"
#include "config/configtypes.h"
#include "config/configtypes_format.h"
#include "utils/urlutils.h"
#include "utils/usertypes.h"
#include "utils/utils.h"

#include <QEvent>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStyleOptionTabWidgetFrame>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace tarn {

namespace tabwidget_detail {

const QString &page_title_key()
{
    static const QString key = QStringLiteral("page-title");
    return key;
}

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

}  // namespace tabwidget_detail

// ---------------------------------------------------------------- TabIndexError

TabIndexError::TabIndexError(int index, int count)
    : Error(QStringLiteral("Tab index (%1) out of range (%2)!").arg(index).arg(count))
{
}

// ---------------------------------------------------------------- TabBar

TabBar::TabBar(QWidget *parent) : QTabBar(parent), m_repaint_timer(new QTimer(this))
{
    m_repaint_timer->setSingleShot(true);
    m_repaint_timer->setInterval(tabwidget_detail::repaint_interval_ms);
    connect(m_repaint_timer, &QTimer::timeout, this, &TabBar::on_repaint_interval_over);
}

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
    if (!m_repaints_held)
        return;
    m_repaints_held = false;
    if (updatesEnabled())
        update();
    else
        setUpdatesEnabled(true);  // repaints the whole bar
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

void TabBar::check_index(int index) const
{
    if (index < 0 || index >= count())
        throw TabIndexError(index, count());
}

QVariant TabBar::tab_value(int index, const QString &key) const
{
    check_index(index);
    return tabData(index).toMap().value(key);
}

void TabBar::set_tab_value(int index, const QString &key, const QVariant &value)
{
    check_index(index);
    QVariantMap map = tabData(index).toMap();
    map.insert(key, value);
    setTabData(index, map);
}

void TabBar::refresh()
{
    setIconSize(iconSize());
}

void TabBar::mousePressEvent(QMouseEvent *event)
{
    m_drag_in_progress = true;
    QTabBar::mousePressEvent(event);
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
    setTabBar(m_bar);
    setDocumentMode(true);
    setElideMode(Qt::ElideRight);
    setUsesScrollButtons(true);
    m_bar->setDrawBase(false);
    m_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    init_config();

    config::on_change(QStringLiteral("tabs"), this, [this] { init_config(); });
    config::on_change(QStringLiteral("tabs.title"), this, [this] { update_tab_titles(); });
    connect(this, &QTabWidget::currentChanged, this, &TabWidget::on_current_changed);
    connect(m_bar, &QTabBar::tabMoved, this,
            [this] { QTimer::singleShot(0, this, &TabWidget::update_tab_titles); });
    m_stack = findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
}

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
    return bar == m_bar->geometry() && pages == m_stack->geometry() && pane == m_pane;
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
        m_pane = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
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
    m_bar->set_vertical(position == QTabWidget::West || position == QTabWidget::East);
    m_bar->setSelectionBehaviorOnRemove(config::cache()[QStringLiteral("tabs.select_on_remove")]
                                            .value<QTabBar::SelectionBehavior>());
    m_bar->refresh();
}

browsertab::AbstractTab *TabWidget::tab_at(int index) const
{
    return qobject_cast<browsertab::AbstractTab *>(widget(index));
}

int TabWidget::insertTab(int index, QWidget *page, const QString &label)
{
    const int inserted = QTabWidget::insertTab(index, page, QString());
    set_page_title(inserted, label);
    return inserted;
}

int TabWidget::addTab(QWidget *page, const QString &label)
{
    return insertTab(-1, page, label);
}

QString TabWidget::page_title(int index) const
{
    return m_bar->tab_value(index, tabwidget_detail::page_title_key()).toString();
}

void TabWidget::set_page_title(int index, const QString &title)
{
    m_bar->set_tab_value(index, tabwidget_detail::page_title_key(), title);
    if (config::cache()[QStringLiteral("tabs.tooltips")].toBool())
        setTabToolTip(index, plain_rich_text(title));
    update_tab_title(index);
}

bool TabWidget::format_mentions(const QString &format, const QStringList &fields)
{
    return fields.isEmpty() ||
           std::any_of(fields.begin(), fields.end(), [&](const QString &field) {
               return format.contains(QLatin1Char('{') + field + QLatin1Char('}'));
           });
}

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
        QString &title = args.named[QStringLiteral("current_title")];
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        const QString count_text = QString::number(count());
        args.named.insert(QStringLiteral("index"), QString::number(index + 1));
        args.named.insert(QStringLiteral("aligned_index"),
                          QString::number(index + 1).rightJustified(count_text.size()));
        text = configtypes::format_braces(format, args);
    }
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

QHash<QString, QString> TabWidget::get_tab_fields(int index) const
{
    const browsertab::AbstractTab *tab = tab_at(index);
    if (!tab)
        throw TabIndexError(index, count());
    QHash<QString, QString> fields;
    const QString title = page_title(index);
    fields.insert(QStringLiteral("id"), QString::number(tab->tab_id()));
    fields.insert(QStringLiteral("current_title"), title);
    fields.insert(QStringLiteral("title_sep"), title.isEmpty() ? QString() : QStringLiteral(" - "));
    fields.insert(QStringLiteral("perc_raw"), QString::number(tab->progress()));
    fields.insert(QStringLiteral("backend"),
                  tab->backend() ? usertypes::enum_name(*tab->backend()) : QString());
    fields.insert(QStringLiteral("private"),
                  tab->is_private() ? QStringLiteral(" [Private Mode] ") : QString());
    fields.insert(QStringLiteral("audio"), tabwidget_detail::audio_text(*tab));
    fields.insert(QStringLiteral("perc"),
                  tab->load_status() == usertypes::LoadStatus::loading
                      ? QStringLiteral("[%1%] ").arg(tab->progress())
                      : QString());

    QString host;
    QString display;
    QString protocol;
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
    if (tab_indicator_color(index) == color)
        return;
    m_bar->set_tab_value(index, tabwidget_detail::indicator_color_key(), color);
    m_bar->pace_repaint();
    m_bar->update(m_bar->tabRect(index));
}

QColor TabWidget::tab_indicator_color(int index) const
{
    const QVariant value = m_bar->tab_value(index, tabwidget_detail::indicator_color_key());
    return value.isValid() ? value.value<QColor>() : QColor();
}

QUrl TabWidget::tab_url(int index) const
{
    const browsertab::AbstractTab *tab = tab_at(index);
    const QUrl url = tab ? tab->url() : QUrl();
    if (!url.isValid())
        throw urlutils::InvalidUrlError(url);
    return url;
}

void TabWidget::update_tab_favicon(browsertab::AbstractTab *tab)
{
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
    update_tab_titles();
}

void TabWidget::tabRemoved(int index)
{
    QTabWidget::tabRemoved(index);
    update_tab_titles();
}

void TabWidget::on_current_changed(int index)
{
    Q_EMIT tab_index_changed(index, count());
}

}  // namespace tarn
