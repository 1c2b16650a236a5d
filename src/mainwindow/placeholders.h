#pragma once

// Stand-ins for the window parts that are not built yet: the download bar.
// It is a real widget with the size behaviour the main window relies on for
// its layout, and nothing more, until the real widget replaces it.

#include <QWidget>

namespace tarn::placeholder {

// The download bar: empty, so it takes no height in the window.
class DownloadView : public QWidget
{
    Q_OBJECT

public:
    explicit DownloadView(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(0, 0); }
};

}  // namespace tarn::placeholder
