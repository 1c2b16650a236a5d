#pragma once

// The commands that read and change the configuration at run time: :set,
// :bind, :unbind, :config-cycle, :config-unset, :config-diff, the list and
// map editing commands, :config-clear, :config-source, :config-edit and
// :config-write-py. They run on the one ConfigCommands object, registered
// (for commands only) as "config-commands".
//
// Every method works on the process-wide store (config::instance()) and key
// configuration (config::key_instance()) and fails with
// commands::CommandError carrying the message for the user; configuration
// errors and key parse errors keep their own text. Changes are saved to
// autoconfig.yml unless `temp` is given; binding changes are always saved.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarn::config {

class ConfigCommands : public QObject
{
    Q_OBJECT

public:
    explicit ConfigCommands(QObject *parent = nullptr);

    using Text = std::optional<QString>;

    // :set. Without option the settings page opens in the window's current
    // tab.
    void set(int win_id, const Text &option, const Text &value, bool temp, bool print,
             const Text &pattern);
    // :bind. Without key the bindings page opens in a new tab of the window.
    void bind(int win_id, const Text &key, const Text &command, const QString &mode,
              bool default_);
    // :unbind.
    void unbind(const QString &key, const QString &mode);
    // :config-cycle: the next of `values` after the current one (wrapping),
    // or the first when the current value is not among them.
    void config_cycle(const QString &option, const QStringList &values, const Text &pattern,
                      bool temp, bool print);
    // :config-unset.
    void config_unset(const QString &option, const Text &pattern, bool temp);
    // :config-diff: the customisations page in the window's current tab.
    void config_diff(int win_id);
    // :config-list-add and :config-list-remove: the text is added or removed
    // as it is, then the whole list is validated.
    void config_list_add(const QString &option, const QString &value, bool temp);
    void config_list_remove(const QString &option, const QString &value, bool temp);
    // :config-dict-add and :config-dict-remove.
    void config_dict_add(const QString &option, const QString &key, const QString &value,
                         bool temp, bool replace);
    void config_dict_remove(const QString &option, const QString &key, bool temp);
    // :config-clear: every value of every option; with `save` autoconfig.yml
    // is emptied as well.
    void config_clear(bool save);
    // :config-source, :config-edit and :config-write-py; without file name
    // the default config.py.
    void config_source(const Text &filename, bool clear);
    void config_edit(bool no_source);
    void config_write_py(const Text &filename, bool force, bool defaults);

    // A file name as the config.py commands take it: "~" expanded, relative
    // names taken relative to the configuration directory; none gives the
    // default config.py.
    static QString config_file_path(const Text &filename);

private:
    // The script support (config/configpy.h). Sourcing clears all settings
    // first with `clear` and fails with the script's errors; editing needs
    // the external editor, which does not exist yet, so it always fails;
    // writing fails with the file's error.
    void source_config_py(const QString &path, bool clear);
    void edit_config_py(const QString &path, bool source);
    void write_config_py(const QString &path, bool defaults);
};

// Creates the commands object (once) and registers it as "config-commands"
// for commands only.
void init_config_commands();

}  // namespace tarn::config
