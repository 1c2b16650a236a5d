#include "mainwindow/placeholders.h"

#include "config/config.h"

#include <QVBoxLayout>

namespace tarn::placeholder {

// ---------------------------------------------------------------- PromptContainer

PromptContainer::PromptContainer(int win_id, QWidget *parent) : QWidget(parent), m_win_id(win_id)
{
    setObjectName(QStringLiteral("PromptContainer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
}

// ---------------------------------------------------------------- MessageView

MessageView::MessageView(QWidget *parent)
    : QWidget(parent),
      m_vbox(new QVBoxLayout(this)),
      m_clear_timer(new usertypes::Timer(this, QStringLiteral("messageview")))
{
    setObjectName(QStringLiteral("MessageView"));
    m_vbox->setContentsMargins(0, 0, 0, 0);
    m_vbox->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_clear_timer->setSingleShot(true);
    connect(m_clear_timer, &QTimer::timeout, this, &MessageView::clear_messages);
    hide();
}

QStringList MessageView::texts() const
{
    QStringList result;
    for (int i = 0; i < m_vbox->count(); ++i) {
        if (auto *label = qobject_cast<QLabel *>(m_vbox->itemAt(i)->widget()))
            result << label->text();
    }
    return result;
}

void MessageView::show_message(usertypes::MessageLevel level, const QString &text,
                               const QString &replace, bool rich)
{
    QLabel *label = nullptr;
    if (!replace.isEmpty()) {
        for (int i = 0; i < m_vbox->count() && !label; ++i) {
            auto *shown = qobject_cast<QLabel *>(m_vbox->itemAt(i)->widget());
            if (shown && shown->property("replace").toString() == replace)
                label = shown;
        }
    }
    if (!label) {
        label = new QLabel(this);
        label->setWordWrap(true);
        label->setProperty("replace", replace);
        m_vbox->addWidget(label);
    }
    label->setProperty("level", usertypes::enum_name(level));
    label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    label->setText(text);
    label->show();
    show();
    adjustSize();
    Q_EMIT update_geometry();

    const qint64 timeout = config::instance().get(QStringLiteral("messages.timeout")).toLongLong();
    if (timeout > 0)
        m_clear_timer->start(timeout);
}

void MessageView::clear_messages()
{
    while (QLayoutItem *item = m_vbox->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_clear_timer->stop();
    hide();
}

// ---------------------------------------------------------------- DownloadView

DownloadView::DownloadView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DownloadView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace tarn::placeholder
