/*
 * Names the empty widget and lets it stretch across the width, while its height follows its zero
 * size hint.
 */
#include "mainwindow/placeholders.h"

namespace tarn::placeholder {

// ---------------------------------------------------------------- DownloadView

DownloadView::DownloadView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DownloadView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace tarn::placeholder
