/*
 * Keeps a list of named saveables and writes those that are due. Timer ticks, quitting, the
 * command and direct calls each choose a set of flags, and save_one() alone decides from them
 * whether a saveable is written. A change signal sets the dirty mark and a save that worked clears
 * it. The most recently constructed manager is the one instance() returns.
 */
#include "misc/savemanager.h"

#include "app/app.h"
#include "app/objects.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "config/config.h"
#include "utils/error.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

namespace tarn::savemanager {

namespace savemanager_detail {

SaveManager *&current()
{
    static SaveManager *manager = nullptr;
    return manager;
}

}  // namespace savemanager_detail

SaveManager *instance()
{
    return savemanager_detail::current();
}

SaveManager::SaveManager(QObject *parent)
    : QObject(parent), m_timer(new usertypes::Timer(this, QStringLiteral("save-timer")))
{
    savemanager_detail::current() = this;
    // Clears the pointer on destruction, so that instance() gives null and the save command can
    // refuse.
    connect(this, &QObject::destroyed, [] { savemanager_detail::current() = nullptr; });
    connect(m_timer, &QTimer::timeout, this, &SaveManager::autosave);
    set_interval();
    config::on_change(QStringLiteral("auto_save.interval"), this, [this] { set_interval(); });
}

void SaveManager::set_interval()
{
    // An interval of 0 turns autosaving off. Any other value restarts the timer, so a changed
    // option counts from now.
    const int interval = config::cache()[QStringLiteral("auto_save.interval")].toInt();
    if (interval == 0) {
        m_timer->stop();
        return;
    }
    m_timer->setInterval(interval);
    m_timer->start();
}

// The pointer leads into m_saveables and may dangle after the next append. Callbacks that run
// later therefore keep the name and look it up again.
SaveManager::Saveable *SaveManager::find(const QString &name)
{
    for (Saveable &saveable : m_saveables) {
        if (saveable.name == name)
            return &saveable;
    }
    return nullptr;
}

bool SaveManager::contains(const QString &name) const
{
    return const_cast<SaveManager *>(this)->find(name) != nullptr;
}

bool SaveManager::is_dirty(const QString &name) const
{
    const Saveable *saveable = const_cast<SaveManager *>(this)->find(name);
    return saveable && saveable->dirty;
}

QStringList SaveManager::names() const
{
    QStringList result;
    for (const Saveable &saveable : m_saveables)
        result << saveable.name;
    return result;
}

void SaveManager::add_saveable(const QString &name, SaveFunction save, ChangeSignal changed,
                               const QString &config_opt, const QString &filename, bool dirty)
{
    if (contains(name))
        throw ProgrammingError(QStringLiteral("Saveable %1 already registered!").arg(name));
    // Without a change signal nothing would ever mark the saveable dirty, so save_on_exit is set
    // to have shutdown() write it regardless.
    m_saveables.append(Saveable{name, std::move(save), false, !changed, config_opt, filename});
    if (changed) {
        // The connection may outlive the manager, since change_signal() ties it to the sender; the
        // guard turns a late signal into a no-op.
        QPointer<SaveManager> guard(this);
        changed([guard, name] {
            if (guard) {
                if (Saveable *saveable = guard->find(name))
                    saveable->dirty = true;
            }
        });
    }
    // Goes through save_one(), so a disabled config_opt still prevents the write and leaves the
    // saveable dirty. An error reaches the caller, with the saveable already registered.
    if (!filename.isEmpty() && !QFileInfo::exists(filename)) {
        find(name)->dirty = true;
        this->save(name);
    }
    if (dirty) {
        find(name)->dirty = true;
        // No caller is left to catch an error when this runs, so it becomes a message.
        QTimer::singleShot(0, this, [this, name] {
            try {
                this->save(name);
            } catch (const Error &e) {
                message::error(QStringLiteral("Failed to auto-save %1: %2").arg(name, e.text()));
            }
        });
    }
}

void SaveManager::save_one(Saveable &saveable, Flags flags)
{
    // A disabled option blocks the save unless it is explicit or forced. The dirty mark stays, so
    // the data is still due if the option is turned on later.
    if (!saveable.config_opt.isEmpty() &&
        !config::instance().get(saveable.config_opt).toBool() && !flags.explicit_ &&
        !flags.force) {
        if (!flags.silent) {
            TLOG_DEBUG(log::save(), QStringLiteral("Not saving %1 because %2 is false.")
                                        .arg(saveable.name, saveable.config_opt));
        }
        return;
    }
    if (!(saveable.dirty || (saveable.save_on_exit && flags.is_exit) || flags.force))
        return;
    if (!flags.silent)
        TLOG_DEBUG(log::save(), QStringLiteral("Saving %1").arg(saveable.name));
    saveable.save();
    // Reached only when save() did not throw, so a failed write stays dirty and is tried again on
    // the next tick.
    saveable.dirty = false;
}

void SaveManager::save(const QString &name, Flags flags)
{
    Saveable *saveable = find(name);
    if (!saveable)
        throw ProgrammingError(QStringLiteral("No saveable %1").arg(name));
    save_one(*saveable, flags);
}

void SaveManager::save_all(Flags flags)
{
    // Keeps a copy of type Error, so a caller sees the first failure's text but not its derived
    // type.
    std::optional<Error> first;
    for (Saveable &saveable : m_saveables) {
        try {
            save_one(saveable, flags);
        } catch (const Error &e) {
            if (!first)
                first = e;
        }
    }
    if (first)
        throw *first;
}

void SaveManager::autosave()
{
    m_autosaving = true;
    // The guard resets the flag even when an exception other than Error leaves the loop.
    auto reset = qScopeGuard([this] { m_autosaving = false; });
    for (Saveable &saveable : m_saveables) {
        try {
            save_one(saveable, Flags{false, false, true, false});
        } catch (const Error &e) {
            message::error(QStringLiteral("Failed to auto-save %1: %2").arg(saveable.name, e.text()));
        }
    }
}

bool SaveManager::shutdown()
{
    bool ok = true;
    for (Saveable &saveable : m_saveables) {
        try {
            // is_exit makes clean saveables due when they have no change signal; the others are
            // written only if dirty.
            save_one(saveable, Flags{true, false, false, false});
        } catch (const Error &e) {
            ok = false;
            app::handle_fatal_exc(e, QStringLiteral("Error while saving!"),
                                  app::objects().args.no_err_windows,
                                  QStringLiteral("Error while saving %1").arg(saveable.name));
        }
    }
    return ok;
}

void SaveManager::save_command(const QStringList &what)
{
    // Both branches force the write, so unchanged saveables and those with a disabled option are
    // written too. A failure or an unknown name becomes a message and the remaining ones still get
    // their turn.
    if (what.isEmpty()) {
        for (Saveable &saveable : m_saveables) {
            try {
                save_one(saveable, Flags{false, false, false, true});
            } catch (const Error &e) {
                message::error(QStringLiteral("Could not save %1: %2").arg(saveable.name, e.text()));
            }
        }
        return;
    }
    for (const QString &name : what) {
        Saveable *saveable = find(name);
        if (!saveable) {
            message::error(QStringLiteral("%1 is nothing which can be saved").arg(name));
            continue;
        }
        try {
            save_one(*saveable, Flags{false, true, false, true});
        } catch (const Error &e) {
            message::error(QStringLiteral("Could not save %1: %2").arg(name, e.text()));
        }
    }
}

namespace savemanager_detail {

const commands::Registration save_command(
    commands::declare("save",
                      [](const commands::CommandCall &call) {
                          SaveManager *manager = instance();
                          if (!manager)
                              throw commands::CommandError(QStringLiteral("Nothing can be saved yet"));
                          manager->save_command(call.list("what"));
                      })
        .desc("Save configs and state.")
        .star_args_optional()
        .var("what", "What to save (`state-config`, `command-history`, ...). If not given, "
                     "everything is saved."));

}  // namespace savemanager_detail

}  // namespace tarn::savemanager
