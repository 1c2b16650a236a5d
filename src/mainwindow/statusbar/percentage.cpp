/*
 * Shows the scroll position from a prebuilt table of texts, with position changes passed through a
 * throttle so that fast scrolling does not redraw the label at each step.
 */
#include "mainwindow/statusbar/percentage.h"

#include "browser/browsertab.h"
#include "misc/throttle.h"
#include "utils/log.h"

namespace tarn::statusbar {

Percentage::Percentage(QWidget *parent)
    : TextBase(parent, Qt::ElideNone),
      m_throttle(new Throttle(
          [this](const QVariantList &args) {
              setText(text_for(args.at(0).toInt()));
              TLOG_DEBUG(log::statusbar(), QStringLiteral("Scroll shown: %1").arg(text()));
          },
          THROTTLE_MS, this))
{
    fill_texts();
    setText(text_for(m_y));
}

void Percentage::set_raw(bool raw)
{
    m_raw = raw;
    fill_texts();
    setText(text_for(m_y));
}

QString Percentage::text_for(int y) const
{
    return m_texts.value(y, QStringLiteral("[???]"));
}

void Percentage::set_perc(int /*x*/, int y)
{
    // Stored outside the throttle, so set_raw() shows the newest position even while a delayed
    // update is pending.
    m_y = y;
    m_throttle->call({y});
}

void Percentage::on_tab_changed(browsertab::AbstractTab *tab)
{
    const QPair<int, int> perc = tab->scroller().pos_perc();
    set_perc(perc.first, perc.second);
}

void Percentage::fill_texts()
{
    const QString format = m_raw ? QStringLiteral("[%1]") : QStringLiteral("[%1%]");
    m_texts.clear();
    m_texts.insert(0, QStringLiteral("[top]"));
    // Padding to two digits keeps the length steady: 7 becomes "[07%]", and 42 "[42%]".
    for (int y = 1; y < 100; ++y)
        m_texts.insert(y, format.arg(y, 2, 10, QLatin1Char('0')));
    m_texts.insert(100, QStringLiteral("[bot]"));
}

}  // namespace tarn::statusbar
