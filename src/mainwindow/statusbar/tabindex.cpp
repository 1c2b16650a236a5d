/*
 * Turns a zero-based index into a readable position: 0 of 5 gives "[1/5]".
 */
#include "mainwindow/statusbar/tabindex.h"

namespace tarn::statusbar {

TabIndex::TabIndex(QWidget *parent) : TextBase(parent) {}

void TabIndex::on_tab_index_changed(int current, int count)
{
    setText(QStringLiteral("[%1/%2]").arg(current + 1).arg(count));
}

}  // namespace tarn::statusbar
