#pragma once

// The keys typed so far in the current mode, as the key parser reports
// them.

#include "mainwindow/statusbar/textbase.h"
#include "utils/usertypes.h"

namespace tarn::statusbar {

class KeyString : public TextBase
{
    Q_OBJECT

public:
    explicit KeyString(QWidget *parent = nullptr);

public Q_SLOTS:
    void on_keystring_updated(tarn::usertypes::KeyMode mode, const QString &keystring);
};

}  // namespace tarn::statusbar
