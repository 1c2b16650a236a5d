#pragma once

// autoconfig.yml: the settings the program writes itself whenever an option
// is changed interactively (:set, :bind, ...), read at start-up.
//
//     auto *yaml = new configfiles::YamlConfig(path, &store);
//     store.set_yaml_config(yaml);
//     configfiles::read_autoconfig(store, *yaml);   // may throw ConfigFileErrors
//     ...
//     yaml->init_save_manager(manager);              // written when changed

#include "config/config.h"
#include "config/configutils.h"
#include "config/statefile.h"
#include "utils/orderedmap.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <future>

namespace tarn::savemanager {
class SaveManager;
}

namespace tarn::configfiles {

// The in-memory image of autoconfig.yml: for every option of the catalogue
// the values the file holds, in stored form, neither validated nor
// normalised.
//
// A file that could not be loaded (unreadable, bad YAML, a newer format,
// unknown options, broken values) is never written over: changes made
// afterwards still reach the running program, a warning says once that
// they are not saved, and the file stays as the user left it.
class YamlConfig : public QObject, public config::AutoconfigStore
{
    Q_OBJECT

public:
    // The format version this program writes.
    static constexpr int VERSION = 2;

    explicit YamlConfig(QString filename, QObject *parent = nullptr);
    ~YamlConfig() override;

    const QString &filename() const { return m_filename; }

    // Reads the file (a missing one is no error) and brings older formats
    // up to date, which makes the image dirty so the file is rewritten at
    // the next save. Changes not saved yet are written before the file is
    // read again. Throws ConfigFileErrors for "autoconfig.yml"; values of
    // options without errors are kept then.
    void load();

    void set_obj(const QString &name, const QVariant &value, const config::Pattern &pattern) override;
    void unset(const QString &name, const config::Pattern &pattern) override;
    void clear() override;

    // The values of every option, in catalogue order (options without
    // values included).
    QVector<const configutils::Values *> values() const;
    const configutils::Values &values(const QString &name) const;

    bool is_dirty() const { return m_dirty; }
    // Whether load() failed, so that the file is kept as it is.
    bool load_failed() const { return m_load_failed; }

    // Writes the file atomically when something changed since the load or
    // the last save; never after a failed load. Throws FileError.
    void save();
    // The same with the text made and written in a thread of its own;
    // a failure is shown as an error message and leaves the image dirty.
    // The next save (and the destructor) waits for it.
    void save_in_background();

    // Registers the saving as "yaml-config", saved when changed: in the
    // background when the save manager saves periodically, else at once.
    void init_save_manager(savemanager::SaveManager &manager);

    // The file's text for the current values: the header and the YAML
    // document with option names and the keys of map values in sorted
    // order; the scopes of an option in the order they apply.
    QString to_text() const;

Q_SIGNALS:
    void changed();

private:
    // The YAML document of the file.
    QVariant document() const;
    static QString text_of(const QVariant &document);
    static void write(const QString &filename, const QVariant &document);
    // Whether a save has nothing to do (and must not write).
    bool skip_save();
    // Takes the result of a background save (waiting for it).
    void wait_for_background();
    void mark_changed();
    configutils::Values &values_of(const QString &name);
    // Reads the settings out of the top-level object; the migrated
    // settings map.
    OrderedMap settings_of(const QVariant &document);
    void build_values(const OrderedMap &settings);

    QString m_filename;
    bool m_dirty = false;
    bool m_load_failed = false;
    bool m_warned = false;
    QHash<QString, configutils::Values> m_values;
    std::future<QString> m_background;  // the error text, empty on success
};

// Brings a settings map (option name -> scope -> value) of an older file up
// to date. Returns whether anything changed.
bool migrate_settings(OrderedMap &settings);

// Loads autoconfig.yml through `yaml` and applies its values to `store`:
// options in catalogue order, within an option the global value first.
// The first value the store refuses ends the reading (the values applied
// before it stay). Throws ConfigFileErrors; any other configuration error
// becomes one for "autoconfig.yml" with the description "Error".
void read_autoconfig(config::Config &store, YamlConfig &yaml);

// The path of autoconfig.yml in the directory for automatic configuration.
QString autoconfig_path();

// The process-wide image of autoconfig.yml, made by the configuration
// start-up (null before).
YamlConfig *yaml_config();
void set_yaml_config(YamlConfig *yaml);

}  // namespace tarn::configfiles
