#pragma once

// The messages of one window: a stack of labels spanning the window's width
// just above the status bar, cleared together after messages.timeout
// (longer the more there are). Every message keeps the full height of its
// wrapped text; the view asks to grow upwards, and when the window has no
// more room the oldest messages are cut off at its top.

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

    // The height that shows every message in full at `width`.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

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
    void resizeEvent(QResizeEvent *event) override;

private:
    // messages.timeout for each message shown, at most five times it; 0
    // keeps the messages.
    void set_clear_timer_interval();
    // Asks to be placed again and puts the stack at the view's bottom.
    void relayout();
    // The stack of messages at its full height, its bottom at the view's.
    void place_stack();

    // Holds the labels; taller than the view when they do not fit.
    QWidget *m_stack;
    QVBoxLayout *m_vbox;
    usertypes::Timer *m_clear_timer;
    QString m_last_text;
};

}  // namespace tarn::messageview
