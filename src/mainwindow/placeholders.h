#pragma once

// Stand-ins for the window parts that are not built yet: the prompt
// container, the message view and the download bar.
// Each is a real widget with the size behaviour and the signals the main
// window relies on for its layout and overlay placement, and nothing more.
// They are replaced one by one by the real widgets.

#include "utils/usertypes.h"

#include <QLabel>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace tarn::placeholder {

// The frame for questions, centred over the page; hidden while no
// question is shown.
class PromptContainer : public QWidget
{
    Q_OBJECT

public:
    PromptContainer(int win_id, QWidget *parent = nullptr);

    int win_id() const { return m_win_id; }

Q_SIGNALS:
    void update_geometry();

private:
    int m_win_id;
};

// The messages above the status bar, as wide as the window: one word-wrapped
// line per message, cleared after messages.timeout (never with 0). Hidden
// while empty.
class MessageView : public QWidget
{
    Q_OBJECT

public:
    explicit MessageView(QWidget *parent = nullptr);

    // The texts shown, oldest first.
    QStringList texts() const;

public Q_SLOTS:
    // A message with the same non-empty `replace` id as a shown one takes
    // its place.
    void show_message(tarn::usertypes::MessageLevel level, const QString &text,
                      const QString &replace = QString(), bool rich = false);
    void clear_messages();

Q_SIGNALS:
    void update_geometry();

private:
    QVBoxLayout *m_vbox;
    usertypes::Timer *m_clear_timer;
};

// The download bar: empty, so it takes no height in the window.
class DownloadView : public QWidget
{
    Q_OBJECT

public:
    explicit DownloadView(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(0, 0); }
};

}  // namespace tarn::placeholder
