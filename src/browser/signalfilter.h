#pragma once

// Passes the signals of a window's tabs on to window-level signals, but only
// while the emitting tab is the window's current tab: the status bar and the
// tab bar listen to the window, and a tab loading in the background must
// not show its progress there.

#include "browser/browsertab.h"
#include "utils/objreg.h"

#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace tarn {

class SignalFilter : public QObject
{
    Q_OBJECT

public:
    // `browser` is the tab container of the window (it outlives the filter).
    explicit SignalFilter(const objreg::TabbedBrowserInterface &browser, QObject *parent = nullptr);

    // A slot for a signal of `tab` that emits `signal` of `emitter` with the
    // same arguments, but only while `tab` is the current tab. Once the tab
    // is gone, calls do nothing.
    //
    //     connect(tab, &AbstractTab::load_progress, this,
    //             filter->create(this, &TabbedBrowser::cur_progress, tab));
    template <typename Emitter, typename... Args>
    std::function<void(Args...)> create(Emitter *emitter, void (Emitter::*signal)(Args...),
                                        browsertab::AbstractTab *tab) const
    {
        const QString name = QString::fromLatin1(QMetaMethod::fromSignal(signal).name());
        QPointer<browsertab::AbstractTab> guard(tab);
        return [this, emitter, signal, name, guard](Args... args) {
            const auto arguments = [&] { return QStringList{describe_argument(args)...}; };
            if (passes(guard, name, arguments))
                (emitter->*signal)(args...);
        };
    }

    // Whether a signal of `tab` goes on now; logs the decision with the
    // arguments (except for the signals that fire too often to be logged).
    bool passes(const QPointer<browsertab::AbstractTab> &tab, const QString &signal_name,
                const std::function<QStringList()> &arguments) const;

private:
    template <typename T>
    static QString describe_argument(const T &value)
    {
        return QVariant::fromValue(value).toString();
    }

    const objreg::TabbedBrowserInterface &m_browser;
};

}  // namespace tarn
