#pragma once

// How far the current page is scrolled vertically: "[top]", "[bot]", or a
// percentage such as "[05%]" ("[05]" in raw form).

#include "mainwindow/statusbar/textbase.h"

#include <QHash>
#include <QString>

namespace tarn {
class Throttle;
}

namespace tarn::browsertab {
class AbstractTab;
}

namespace tarn::statusbar {

class Percentage : public TextBase
{
    Q_OBJECT

public:
    // Delay between two text changes.
    static constexpr int THROTTLE_MS = 100;

    // Shows "[top]".
    explicit Percentage(QWidget *parent = nullptr);

    bool is_raw() const { return m_raw; }
    // Switches between "[05%]" and "[05]" and shows the current position
    // in the new form at once.
    void set_raw(bool raw);

    // The text for a vertical position; "[???]" outside 0..100.
    QString text_for(int y) const;

public Q_SLOTS:
    // `x` is ignored. The text follows at most every THROTTLE_MS, always
    // ending on the latest position.
    void set_perc(int x, int y);
    void on_tab_changed(tarn::browsertab::AbstractTab *tab);

private:
    void fill_texts();

    bool m_raw = false;
    int m_y = 0;
    QHash<int, QString> m_texts;
    Throttle *m_throttle;
};

}  // namespace tarn::statusbar
