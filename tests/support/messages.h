/*
 * Keeps a list of levels and texts, filled through a connection to the global message bridge that
 * lasts from construction to destruction; both texts() overloads read that list in order of
 * arrival.
 */
#pragma once

#include "utils/message.h"
#include "utils/usertypes.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

namespace tarn::test {

// Collects the messages shown through the message bridge while it exists.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        auto &bridge = message::global_bridge();
        // Flushed before connecting, so whatever this makes the bridge emit is not recorded.
        bridge.flush();
        // The lambda holds `this` and has no receiver object to end the connection, so the
        // destructor must disconnect and copies are ruled out.
        m_connection = QObject::connect(
            &bridge, &message::GlobalMessageBridge::show_message,
            [this](usertypes::MessageLevel level, const QString &text, const QString &, bool) {
                messages.append({level, text});
            });
    }
    ~MessageRecorder() { QObject::disconnect(m_connection); }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    QStringList texts() const
    {
        QStringList result;
        for (const auto &entry : messages)
            result << entry.second;
        return result;
    }
    QStringList texts(usertypes::MessageLevel level) const
    {
        QStringList result;
        for (const auto &entry : messages) {
            if (entry.first == level)
                result << entry.second;
        }
        return result;
    }

    QVector<QPair<usertypes::MessageLevel, QString>> messages;

private:
    QMetaObject::Connection m_connection;
};

}  // namespace tarn::test
