/*
 * Keeps an elided copy of the text, renewed when text or width changes, and paints that copy while
 * QLabel holds the full text.
 */
#include "mainwindow/statusbar/textbase.h"

#include <QPainter>

namespace tarn::statusbar {

TextBase::TextBase(QWidget *parent, Qt::TextElideMode elidemode)
    : QLabel(parent), m_elidemode(elidemode)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void TextBase::setText(const QString &text)
{
    // Must come first, since update_elided_text() reads the text back through text().
    QLabel::setText(text);
    update_elided_text();
}

void TextBase::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    update_elided_text();
}

void TextBase::paintEvent(QPaintEvent *event)
{
    // Without eliding, QLabel's own painting is enough.
    if (m_elidemode == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawText(rect(), static_cast<int>(alignment()), m_elided_text);
}

void TextBase::update_elided_text()
{
    if (m_elidemode == Qt::ElideNone) {
        m_elided_text = text();
        return;
    }
    m_elided_text = fontMetrics().elidedText(text(), m_elidemode, width(), Qt::TextShowMnemonic);
}

}  // namespace tarn::statusbar
