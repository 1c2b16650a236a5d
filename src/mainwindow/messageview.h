#pragma once

// The messages of one window: a stack of labels spanning the window's width
// just above the status bar, cleared together after messages.timeout
// (longer the more there are).

#include "utils/usertypes.h"

#include <QLabel>
#include <QString>
#include <QVector>
#include <QWidget>

class QVBoxLayout;

namespace tarn::messageview {

// One message. Its text is plain text unless it was given as rich text.
class Message : public QLabel
{
    Q_OBJECT

public:
    Message(tarn::usertypes::MessageLevel level, const QString &text, const QString &replace,
            bool rich, QWidget *parent = nullptr);

    // The style sheet template of a level.
    static QString stylesheet(tarn::usertypes::MessageLevel level);

    tarn::usertypes::MessageLevel level() const { return m_level; }
    const QString &replace() const { return m_replace; }

    void set_message_text(const QString &text, bool rich);

private:
    tarn::usertypes::MessageLevel m_level;
    QString m_replace;
};

class MessageView : public QWidget
{
    Q_OBJECT

public:
    // Hidden until a message comes.
    explicit MessageView(QWidget *parent = nullptr);

    // The messages shown, oldest first.
    QVector<Message *> messages() const;
    // Their texts.
    QStringList texts() const;
    usertypes::Timer *clear_timer() const { return m_clear_timer; }

public Q_SLOTS:
    // Adds a message at the bottom. A text equal to the last one added is
    // left out; a message with the `replace` id of a shown one takes over
    // that one's place.
    void show_message(tarn::usertypes::MessageLevel level, const QString &text,
                      const QString &replace = QString(), bool rich = false);
    void clear_messages();

Q_SIGNALS:
    void update_geometry();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    // messages.timeout for each message shown, at most five times it; 0
    // keeps the messages.
    void set_clear_timer_interval();

    QVBoxLayout *m_vbox;
    usertypes::Timer *m_clear_timer;
    QString m_last_text;
};

}  // namespace tarn::messageview
