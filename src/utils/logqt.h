#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace tarn::log {

// Redirects Qt's messages into the "qt" loggers; installed by init_log().
void qt_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

void install_qt_message_handler();
void uninstall_qt_message_handler();

// Prefixes of Qt messages known to be harmless; they are logged at DEBUG.
const QStringList &harmless_qt_messages();

// Called when Qt says its "xcb" platform plugin cannot be loaded: the crash
// handling sets here how to switch off its crash-time stack dumper.
void set_fault_handler_disabler(std::function<void()> disable);

}  // namespace tarn::log
