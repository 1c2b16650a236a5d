#pragma once

// Writes the program's small persistent files: named saveables, saved when
// changed (every auto_save.interval milliseconds), all of them on :save,
// and the due ones when the program quits.
//
//   manager.add_saveable(QStringLiteral("command-history"),
//                        [history] { history->save(); },
//                        SaveManager::ChangeSignal(history, &LimitLineParser::changed),
//                        QString(), history->file_path());

#include "utils/usertypes.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

namespace tarn::savemanager {

// How a save was asked for: at exit, explicitly (by name), silently (no
// log lines), forced (even without changes).
struct SaveFlags
{
    bool is_exit = false;
    bool explicit_ = false;
    bool silent = false;
    bool force = false;
};

class SaveManager : public QObject
{
    Q_OBJECT

public:
    // Connects a saveable's "changed" to marking it dirty.
    using ChangeSignal = std::function<void(std::function<void()> mark_dirty)>;
    // Writes the data; throws an Error (a file error) when it cannot.
    using SaveFunction = std::function<void()>;

    using Flags = SaveFlags;

    explicit SaveManager(QObject *parent = nullptr);

    // Registers a saveable. Without `changed` it is saved at every exit;
    // with it only when changed. A `filename` that does not exist is
    // written at once; with `dirty` it is saved once control returns to the
    // event loop. ProgrammingError "Saveable {} already registered!" for a
    // name given twice.
    template <typename Sender, typename Signal>
    static ChangeSignal change_signal(Sender *sender, Signal signal)
    {
        return [sender, signal](std::function<void()> mark_dirty) {
            QObject::connect(sender, signal, sender, std::move(mark_dirty));
        };
    }
    void add_saveable(const QString &name, SaveFunction save, ChangeSignal changed = {},
                      const QString &config_opt = QString(), const QString &filename = QString(),
                      bool dirty = false);

    bool contains(const QString &name) const;
    bool is_dirty(const QString &name) const;
    QStringList names() const;

    // Saves one saveable (see Flags); errors propagate.
    void save(const QString &name, Flags flags = {});
    // Saves every saveable in order; the first error propagates after the
    // others were handled.
    void save_all(Flags flags = {});

    // The timer's tick: every dirty saveable, silently; errors become
    // messages.
    void autosave();
    // Whether autosave() is running: a save function may then write in the
    // background and report its own errors ("Failed to auto-save {}: {}").
    bool is_autosaving() const { return m_autosaving; }
    // At quit: every due saveable. Errors are reported as fatal and the
    // others still saved; returns false when one failed.
    bool shutdown();

    // :save
    void save_command(const QStringList &what);

    usertypes::Timer *timer() const { return m_timer; }

private:
    struct Saveable
    {
        QString name;
        SaveFunction save;
        bool dirty = false;
        bool save_on_exit = false;
        QString config_opt;
        QString filename;
    };

    Saveable *find(const QString &name);
    void set_interval();
    void save_one(Saveable &saveable, Flags flags);

    QVector<Saveable> m_saveables;
    usertypes::Timer *m_timer;
    bool m_autosaving = false;
};

// The process's manager, or null before one was made.
SaveManager *instance();

}  // namespace tarn::savemanager
