/*
 * Mirrors each reported key string into the label, whatever mode it came from.
 */
#include "mainwindow/statusbar/keystring.h"

namespace tarn::statusbar {

KeyString::KeyString(QWidget *parent) : TextBase(parent) {}

void KeyString::on_keystring_updated(usertypes::KeyMode /*mode*/, const QString &keystring)
{
    setText(keystring);
}

}  // namespace tarn::statusbar
