/*
 * Stacks messages as labels in an inner widget and removes them all at once when a timer fires or
 * a main mouse button is pressed. show_message() either rewrites the shown label that has the same
 * replace id or appends a new one. relayout() then asks for a new place through update_geometry()
 * and aligns the stack with the view's bottom edge. The last appended text is kept to drop
 * immediate repeats and is forgotten when the messages are cleared.
 */
#include "mainwindow/messageview.h"

#include "config/config.h"
#include "config/stylesheet.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tarn::messageview {

// ---------------------------------------------------------------- Message

Message::Message(usertypes::MessageLevel level, const QString &text, const QString &replace,
                 bool rich, QWidget *parent)
    : QLabel(parent), m_level(level), m_replace(replace)
{
    setObjectName(QStringLiteral("Message"));
    setWordWrap(true);
    set_message_text(text, rich);
    // Before `::` the compiler looks up only namespaces and types, so the namespace and the static
    // member can share a name; the call in the argument reaches the member.
    stylesheet::set_register(this, stylesheet(level), false);
}

QString Message::stylesheet(usertypes::MessageLevel level)
{
    return QStringLiteral("QLabel {\n"
                          "    font: {{ conf.fonts.messages.%1 }};\n"
                          "    background-color: {{ conf.colors.messages.%1.bg }};\n"
                          "    color: {{ conf.colors.messages.%1.fg }};\n"
                          "    border-bottom: 1px solid {{ conf.colors.messages.%1.border }};\n"
                          "    padding-top: 2px;\n"
                          "    padding-bottom: 2px;\n"
                          "}\n")
        .arg(usertypes::enum_name(level));
}

void Message::set_message_text(const QString &text, bool rich)
{
    // The format comes first, so new text is not laid out under the format of the text it
    // replaces.
    setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    setText(text);
}

// ---------------------------------------------------------------- MessageView

MessageView::MessageView(QWidget *parent)
    : QWidget(parent),
      m_stack(new QWidget(this)),
      m_vbox(new QVBoxLayout(m_stack)),
      m_clear_timer(new usertypes::Timer(this, QStringLiteral("messageview")))
{
    setObjectName(QStringLiteral("MessageView"));
    m_vbox->setContentsMargins(0, 0, 0, 0);
    m_vbox->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_clear_timer->setSingleShot(true);
    connect(m_clear_timer, &QTimer::timeout, this, &MessageView::clear_messages);
    config::on_change(QStringLiteral("messages.timeout"), this, [this] {
        // With no messages the interval would come out as 0, so a changed setting waits for the
        // next show_message().
        if (!messages().isEmpty())
            set_clear_timer_interval();
    });
    hide();
}

QVector<Message *> MessageView::messages() const
{
    QVector<Message *> result;
    for (int i = 0; i < m_vbox->count(); ++i) {
        if (auto *message = qobject_cast<Message *>(m_vbox->itemAt(i)->widget()))
            result << message;
    }
    return result;
}

QStringList MessageView::texts() const
{
    QStringList result;
    for (const Message *message : messages())
        result << message->text();
    return result;
}

int MessageView::heightForWidth(int width) const
{
    // QWidget answers -1 when its layout does not trade height for width, as with an empty stack;
    // the size hint stands in then.
    const int height = m_stack->heightForWidth(width);
    return height >= 0 ? height : m_stack->sizeHint().height();
}

QSize MessageView::sizeHint() const
{
    return m_stack->sizeHint();
}

void MessageView::place_stack()
{
    // In a view 60 pixels high a stack of 100 gets y = -40, so the top 40 pixels are clipped and
    // the newest messages stay visible.
    const int stack_height = heightForWidth(width());
    m_stack->setGeometry(0, height() - stack_height, width(), stack_height);
}

void MessageView::relayout()
{
    // The signal goes first because its handler may resize the view, and place_stack() needs the
    // resulting height. Placing is still needed when the size stays the same, since no resize
    // event comes then.
    Q_EMIT update_geometry();
    place_stack();
}

void MessageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place_stack();
}

void MessageView::set_clear_timer_interval()
{
    const qint64 timeout = config::instance().get(QStringLiteral("messages.timeout")).toLongLong();
    if (timeout == 0) {
        m_clear_timer->stop();
        return;
    }
    // With a timeout of 3000, two messages give 6000 and seven give 15000 instead of 21000.
    m_clear_timer->setInterval(std::min(timeout * messages().size(), timeout * 5));
}

void MessageView::show_message(usertypes::MessageLevel level, const QString &text,
                               const QString &replace, bool rich)
{
    if (text == m_last_text)
        return;
    if (!replace.isEmpty()) {
        for (Message *shown : messages()) {
            if (shown->replace() == replace) {
                // The label keeps its position in the stack, but the new text may wrap to another
                // height, hence the relayout. The running timer is left as it is.
                shown->set_message_text(text, rich);
                relayout();
                return;
            }
        }
    }
    auto *message = new Message(level, text, replace, rich, m_stack);
    m_vbox->addWidget(message);
    // Shown (and styled) now, so that it counts for the height asked for
    // below; the layout would show it only later.
    message->show();
    m_last_text = text;
    show();
    relayout();

    const qint64 timeout = config::instance().get(QStringLiteral("messages.timeout")).toLongLong();
    if (timeout != 0) {
        // The new label is already in the layout, so it is counted in the interval. Starting again
        // gives the whole stack a fresh countdown.
        set_clear_timer_interval();
        m_clear_timer->start();
    }
}

void MessageView::clear_messages()
{
    // takeAt() hands over the layout item but not its widget, so both are disposed of here. The
    // widget is hidden at once and deleted later, because a click being delivered to that very
    // label may have led here.
    while (QLayoutItem *item = m_vbox->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_last_text.clear();
    hide();
    m_clear_timer->stop();
}

void MessageView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton ||
        event->button() == Qt::RightButton)
        clear_messages();
    else
        QWidget::mousePressEvent(event);
}

}  // namespace tarn::messageview
