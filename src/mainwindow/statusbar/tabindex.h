#pragma once

// The position of the current tab and the number of tabs: "[2/3]".

#include "mainwindow/statusbar/textbase.h"

namespace tarn::statusbar {

class TabIndex : public TextBase
{
    Q_OBJECT

public:
    explicit TabIndex(QWidget *parent = nullptr);

public Q_SLOTS:
    // `current` counts from 0.
    void on_tab_index_changed(int current, int count);
};

}  // namespace tarn::statusbar
