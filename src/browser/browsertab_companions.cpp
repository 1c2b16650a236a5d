/*
 * Implements the engine-independent half of the tab companions: the methods here do the checks,
 * the stepping and the bookkeeping, then leave the engine's part to pure virtuals such as
 * go_to_item(), to_printer() or set_factor_internal(). Bad requests reach the caller as
 * exceptions, while asynchronous callbacks log or show a message, since the caller may have
 * returned by then. The callbacks for the page dump and the focus lookup can run after the tab has
 * gone, so they capture plain values or a QPointer. Session entries wait in defer_items() until
 * load_pending_items() passes them to the backend.
 */
#include "browser/browsertab_companions.h"

#include "app/objects.h"
#include "browser/browsertab.h"
#include "browser/browsertab_services.h"
#include "browser/sourceview.h"
#include "browser/webelem.h"
#include "config/config.h"
#include "config/configtypes_text.h"
#include "keyinput/modeman.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/utils.h"

#include <QPrintDialog>
#include <QPrinter>

#include <utility>

namespace tarn::browsertab {

namespace browsertab_companions_detail {

// All three values are escaped because they land in markup. The three-argument arg() fills the
// markers in one pass, so a literal %1 inside the page source stays as it is; chained arg() calls
// would replace it.
QString source_fallback_page(const QVariantHash &context)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>"
                          "</head><body><p>%2</p><pre>%3</pre></body></html>\n")
        .arg(html_escape(context.value(QStringLiteral("title")).toString()),
             html_escape(context.value(QStringLiteral("preamble")).toString()),
             html_escape(context.value(QStringLiteral("content")).toString()));
}

// The document for the highlighted source view of `source`.
QString source_document(const QString &source)
{
    if (std::optional<QString> highlighted = sourceview::highlight_html(source))
        return *highlighted;
    const QVariantHash context{
        {QStringLiteral("title"), QStringLiteral("Source")},
        {QStringLiteral("content"), source},
        {QStringLiteral("preamble"),
         QStringLiteral("The optional syntax highlighter was not found, so the source is shown "
                        "without highlighting.")},
    };
    return render_page(QStringLiteral("pre.html"), context,
                       [&context] { return source_fallback_page(context); });
}

// Zero passes, and the target of back() or forward() is then the current index itself.
void check_count(int count)
{
    if (count < 0)
        throw WebTabError(QStringLiteral("count needs to be positive!"));
}

}  // namespace browsertab_companions_detail

// ---------------------------------------------------------------- action

void AbstractAction::show_source_highlighted()
{
    const int win_id = m_tab.win_id();
    if (!tab_opener(win_id))
        throw WebTabError(
            QStringLiteral("No tabbed browser in window %1 to show the source in!").arg(win_id));
    const QUrl base_url = m_tab.url();
    // The dump may arrive after this tab was closed, so the lambda holds the window id and URL by
    // value and does not touch m_tab.
    m_tab.dump_async([win_id, base_url](const QString &source) {
        const QString document = browsertab_companions_detail::source_document(source);
        // Looked up again because the window can close between the request and the dump.
        TabOpener *opener = tab_opener(win_id);
        if (!opener) {
            TLOG_WARNING(log::webview(),
                         QStringLiteral("Window %1 is gone, not showing the source").arg(win_id));
            return;
        }
        AbstractTab *new_tab = opener->tabopen(std::nullopt, false, true);
        // Starting the load resets the flag, so it is set again once the
        // document's load started.
        auto started = std::make_shared<QMetaObject::Connection>();
        *started =
            QObject::connect(new_tab, &AbstractTab::load_started, new_tab, [new_tab, started] {
                new_tab->data().viewing_source = true;
                // Later navigations in the new tab must not be marked as source views. The handle
                // sits in a shared_ptr because the lambda is built before connect() returns it.
                QObject::disconnect(*started);
            });
        new_tab->set_html(document, base_url);
        new_tab->data().viewing_source = true;
    });
}

// ---------------------------------------------------------------- printing

void AbstractPrinting::show_dialog()
{
    auto *dialog = new QPrintDialog(&m_tab);
    const auto print = [this, dialog] {
        to_printer(dialog->printer(), [dialog](bool ok) {
            if (!ok)
                message::error(QStringLiteral("Printing failed!"));
            // The dialog owns the printer that to_printer() works with, so it has to live until
            // the result is in.
            dialog->deleteLater();
        });
    };
#ifdef Q_OS_MACOS
    if (dialog->exec() == QDialog::Accepted)
        print();
    else
        dialog->deleteLater();
#else
    // open() returns at once, so printing and cleanup hang on these two signals, whereas exec()
    // blocks until the user has answered.
    QObject::connect(dialog, &QDialog::accepted, dialog, print);
    QObject::connect(dialog, &QDialog::rejected, dialog, &QObject::deleteLater);
    dialog->open();
#endif
}

// ---------------------------------------------------------------- search

bool AbstractSearch::is_case_sensitive(usertypes::IgnoreCase ignore_case, const QString &text)
{
    switch (ignore_case) {
    case usertypes::IgnoreCase::never:
        return true;
    case usertypes::IgnoreCase::always:
        return false;
    case usertypes::IgnoreCase::smart:
        break;
    }
    // Case-insensitive only for lowercase text: some cased letter, none in
    // upper or title case.
    bool has_cased = false;
    // Iterates over code points, so a letter outside the BMP is classified as a whole and not as
    // two surrogates.
    for (const uint code_point : text.toUcs4()) {
        switch (QChar::category(code_point)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Titlecase:
            return true;
        case QChar::Letter_Lowercase:
            has_cased = true;
            break;
        default:
            break;
        }
    }
    // With smart, "foo1" gives false, "Foo" has already returned true above, and "123" gives true
    // because it has no cased letter.
    return !has_cased;
}

// ---------------------------------------------------------------- zoom

AbstractZoom::AbstractZoom(AbstractTab &tab) : TabCompanion(tab), m_zoom_factor(default_factor())
{
    init_neighborlist();
    for (const QString &option : {QStringLiteral("zoom.levels"), QStringLiteral("zoom.default")})
        config::on_change(option, this, [this] { on_config_changed(); });
}

double AbstractZoom::default_factor()
{
    return config::cache()[QStringLiteral("zoom.default")].toDouble() / 100.0;
}

void AbstractZoom::init_neighborlist()
{
    QVector<double> levels;
    for (const QVariant &level : config::cache()[QStringLiteral("zoom.levels")].toList())
        levels << level.toDouble();
    // Assigning a new list drops the old stepping position; the fuzzy value set below makes
    // stepping start from zoom.default.
    m_neighborlist = usertypes::NeighborList<double>(levels, std::nullopt,
                                                     usertypes::NeighborList<double>::Mode::edge);
    m_neighborlist.set_fuzzyval(config::cache()[QStringLiteral("zoom.default")].toDouble());
}

void AbstractZoom::on_config_changed()
{
    // A factor the user chose survives the change. The list is rebuilt last, since set_factor()
    // writes its fuzzy value to the old one.
    if (!m_default_zoom_changed)
        set_factor(default_factor());
    init_neighborlist();
}

double AbstractZoom::apply_offset(int offset)
{
    const double level = m_neighborlist.getitem(offset);
    // The list already stands on this level, so its fuzzy value is left alone. A level of 110 is
    // applied as factor 1.1.
    set_factor(level / 100.0, false);
    return level;
}

void AbstractZoom::set_factor(double factor, bool fuzzyval)
{
    // Checked before anything is stored, so a rejected factor leaves the zoom as it was.
    if (factor < 0) {
        throw WebTabError(
            QStringLiteral("Can't zoom to factor %1!").arg(configtypes::float_text(factor)));
    }
    if (fuzzyval)
        m_neighborlist.set_fuzzyval(static_cast<int>(factor * 100));
    // Zooming back to exactly zoom.default clears the flag, and the tab follows the option again:
    // with a default of 100, level 100 gives 1.0 on both sides.
    m_default_zoom_changed = factor != default_factor();
    m_zoom_factor = factor;
    set_factor_internal(factor);
}

void AbstractZoom::apply_default()
{
    set_factor_internal(default_factor());
}

void AbstractZoom::reapply()
{
    set_factor_internal(m_zoom_factor);
}

// ---------------------------------------------------------------- scroller

AbstractScroller::AbstractScroller(AbstractTab &tab) : TabCompanion(tab)
{
    if (app::debug_flag(QStringLiteral("log-scroll-pos"))) {
        connect(this, &AbstractScroller::perc_changed, this, [this] {
            const QPoint pos = pos_px();
            TLOG_VDEBUG(
                log::webview(),
                QStringLiteral("Scroll position changed to (%1, %2)").arg(pos.x()).arg(pos.y()));
        });
    }
}

// ---------------------------------------------------------------- history

QVector<HistoryItem> AbstractHistory::items() const
{
    QVector<HistoryItem> result;
    for (int i = 0; i < count(); ++i)
        result << item_at(i);
    return result;
}

QVector<HistoryItem> AbstractHistory::back_items() const
{
    // An index of -1 is raised to 0, which yields an empty list. With five items and index 2, this
    // returns items 0 and 1, and forward_items() returns 3 and 4.
    return items().mid(0, std::max(current_idx(), 0));
}

QVector<HistoryItem> AbstractHistory::forward_items() const
{
    return items().mid(current_idx() + 1);
}

void AbstractHistory::back(int count)
{
    browsertab_companions_detail::check_count(count);
    // From index 3, back(5) gives -2: the tab still moves to item 0 before the error is thrown.
    const int index = current_idx() - count;
    if (index >= 0) {
        go_to_item(index);
        return;
    }
    go_to_item(0);
    throw WebTabError(QStringLiteral("At beginning of history."));
}

void AbstractHistory::forward(int count)
{
    browsertab_companions_detail::check_count(count);
    const int index = current_idx() + count;
    if (index < this->count()) {
        go_to_item(index);
        return;
    }
    go_to_item(this->count() - 1);
    throw WebTabError(QStringLiteral("At end of history."));
}

int AbstractHistory::active_index(const QVector<TabHistoryItem> &items)
{
    int active = -1;
    for (int i = 0; i < items.size(); ++i) {
        if (!items.at(i).active)
            continue;
        // The scan runs on after the first active entry, as a second one further down must be
        // reported.
        if (active != -1) {
            throw ValueError(
                QStringLiteral("Multiple active items (%1 and %2) found!").arg(active).arg(i));
        }
        active = i;
    }
    if (active == -1 && !items.isEmpty())
        throw ValueError(QStringLiteral("No active item found!"));
    return active;
}

void AbstractHistory::defer_items(QVector<TabHistoryItem> items)
{
    // Called for its check alone; if it throws, the entries deferred earlier stay in place.
    active_index(items);
    m_pending = std::move(items);
}

// The pointer leads into m_pending and dangles once the entries are loaded, replaced or discarded.
const TabHistoryItem *AbstractHistory::pending_active_item() const
{
    for (const TabHistoryItem &item : m_pending) {
        if (item.active)
            return &item;
    }
    return nullptr;
}

void AbstractHistory::load_pending_items()
{
    // Makes repeated calls harmless, as the first one empties the list.
    if (m_pending.isEmpty())
        return;
    // Taken first: loading makes the tab report the engine's state.
    const QVector<TabHistoryItem> items = std::exchange(m_pending, {});
    m_private_api->load_items(items);
}

// ---------------------------------------------------------------- private API

void AbstractTabPrivate::handle_auto_insert_mode(bool ok)
{
    if (!ok || !config::cache()[QStringLiteral("input.insert_mode.auto_load")].toBool())
        return;
    if (!m_mode_manager || m_mode_manager->mode() == usertypes::KeyMode::insert)
        return;
    // The lookup answers later, when the mode manager may be destroyed; the QPointer is then null.
    const QPointer<modeman::ModeManager> mode_manager(m_mode_manager);
    m_tab.elements().find_focused([mode_manager](const ElementPtr &element) {
        if (!element) {
            TLOG_DEBUG(log::webview(), QStringLiteral("No focused element!"));
            return;
        }
        if (element->is_editable() && mode_manager)
            mode_manager->enter(usertypes::KeyMode::insert, QStringLiteral("load finished"), true);
    });
}

}  // namespace tarn::browsertab
