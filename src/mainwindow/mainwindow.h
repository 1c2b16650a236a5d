#pragma once

#include "utils/objreg.h"

#include <QWidget>

namespace tarn {

// A top-level browser window. For now it holds no tabs yet: it registers
// itself and its registries, follows focus and visibility, and ends the
// program when the last window closes.
class MainWindow : public QWidget, public objreg::WindowInterface
{
    Q_OBJECT

public:
    explicit MainWindow(bool is_private = false, QWidget *parent = nullptr);

    int win_id() const { return m_win_id; }
    bool is_private() const { return m_is_private; }
    objreg::ObjectRegistry *registry() const override { return m_registry; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    int m_win_id;
    bool m_is_private;
    objreg::ObjectRegistry *m_registry;
};

}  // namespace tarn
