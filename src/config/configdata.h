#pragma once

// The option catalogue: every option with its type, default, backends and
// flags, read once at start-up from the resource config/configdata.yml, and
// the renamed and deleted options of earlier versions.

#include "config/configexc.h"
#include "config/configtypes.h"
#include "utils/orderedmap.h"
#include "utils/usertypes.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace tarn::configdata {

// One catalogue entry; immutable after reading.
struct Option
{
    QString name;
    configtypes::TypePtr typ;
    // The default exactly as written in the file (stored form).
    QVariant default_value;
    QVector<usertypes::Backend> backends;
    // The backend map as written when the entry used the map form, else
    // invalid.
    QVariant raw_backends;
    QString description;
    bool supports_pattern = false;
    bool restart = false;
    bool no_autoconfig = false;
};

struct Migrations
{
    QHash<QString, QString> renamed;  // old name -> new name
    QSet<QString> deleted;
};

// A catalogue that cannot be read. The catalogue is part of the program, so
// this stops the start.
class CatalogueError : public configexc::ConfigError
{
public:
    using ConfigError::ConfigError;
    QString type_name() const override { return QStringLiteral("CatalogueError"); }
};

// The read catalogue.
class Catalogue
{
public:
    // Reads a catalogue document. `qt_versions` gives the run-time and the
    // build-time Qt version for the backend conditions ("Qt 5.15"); empty
    // means the running ones. Throws CatalogueError or
    // configexc::TypeDescriptionError.
    static Catalogue parse(const QByteArray &yaml, const QStringList &qt_versions = {});

    // Options in file order.
    const QVector<Option> &options() const { return m_options; }
    // The option, or null.
    const Option *find(const QString &name) const;
    bool contains(const QString &name) const { return m_index.contains(name); }
    const Migrations &migrations() const { return m_migrations; }

    // Whether some option name starts with `prefix` followed by a dot.
    bool is_valid_prefix(const QString &prefix) const;

private:
    QVector<Option> m_options;
    QHash<QString, int> m_index;
    QSet<QString> m_prefixes;
    Migrations m_migrations;
};

// Reads the shipped catalogue (once); afterwards data() holds it.
void init();
// For tests: replace the catalogue.
void set_data(Catalogue catalogue);
bool is_initialized();

// The catalogue read by init(); a ProgrammingError before.
const Catalogue &data();
const Migrations &migrations();

// is_valid_prefix() of the read catalogue, with a 256-entry LRU cache.
bool is_valid_prefix(const QString &prefix);

}  // namespace tarn::configdata
