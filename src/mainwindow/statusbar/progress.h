#pragma once

// The load progress of the current tab: a thin bar without text, shown
// while a page loads.

#include <QProgressBar>
#include <QString>

namespace tarn::browsertab {
class AbstractTab;
}

namespace tarn::statusbar {

class Progress : public QProgressBar
{
    Q_OBJECT

public:
    static inline const QString STYLESHEET = QStringLiteral(
        "QProgressBar {\n"
        "    border-radius: 0px;\n"
        "    border: 2px solid transparent;\n"
        "    background-color: transparent;\n"
        "    font: {{ conf.fonts.statusbar }};\n"
        "}\n"
        "QProgressBar::chunk {\n"
        "    background-color: {{ conf.colors.statusbar.progress.bg }};\n"
        "}\n");

    // Hidden at first.
    explicit Progress(QWidget *parent = nullptr);

    // True while the widget is listed in statusbar.widgets; it only shows
    // itself while enabled.
    bool enabled() const { return m_enabled; }
    void set_enabled(bool enabled) { m_enabled = enabled; }

    // As high as a line of text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

public Q_SLOTS:
    void on_load_started();
    // Hides the bar at 100.
    void on_load_progress(int percent);
    // Shows the tab's progress while it loads.
    void on_tab_changed(tarn::browsertab::AbstractTab *tab);

private:
    bool m_enabled = false;
};

}  // namespace tarn::statusbar
