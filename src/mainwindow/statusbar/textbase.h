#pragma once

// The label all status bar texts are built on: it shows its text elided to
// the width it gets.

#include <QLabel>
#include <QString>

namespace tarn::statusbar {

class TextBase : public QLabel
{
    Q_OBJECT

public:
    // Qt::ElideNone makes a plain label that never elides.
    explicit TextBase(QWidget *parent = nullptr, Qt::TextElideMode elidemode = Qt::ElideRight);

    Qt::TextElideMode elide_mode() const { return m_elidemode; }
    // The text as painted: the full text elided to the current width.
    const QString &elided_text() const { return m_elided_text; }

public Q_SLOTS:
    // Sets the full text and recomputes the elided one. Hides QLabel's
    // setText, which would leave the elided text stale; subclasses may
    // override it to see every text that is set.
    virtual void setText(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void update_elided_text();

    Qt::TextElideMode m_elidemode;
    QString m_elided_text;
};

}  // namespace tarn::statusbar
