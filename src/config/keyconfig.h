#pragma once

// The key bindings as the rest of the program sees them: the defaults of
// bindings.default combined with the user's bindings.commands, where a null
// command hides a default.

#include "config/config.h"
#include "keyinput/keyutils.h"
#include "utils/orderedmap.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace tarn::config {

class KeyConfig
{
public:
    using Bindings = std::map<keyutils::KeySequence, QString>;

    explicit KeyConfig(Config &config) : m_config(config) {}

    // Key sequence -> command line for a mode, in key-sequence order.
    Bindings get_bindings_for(const QString &mode) const;
    // Command -> the key texts bound to it, plain keys first.
    QMap<QString, QStringList> get_reverse_bindings_for(const QString &mode) const;
    // The command bound to `key` (in the defaults alone with
    // `default_only`), or nothing.
    std::optional<QString> get_command(const keyutils::KeySequence &key, const QString &mode,
                                       bool default_only = false) const;

    void bind(const keyutils::KeySequence &key, const QString &command,
              const QString &mode = QStringLiteral("normal"), bool save_yaml = false);
    void bind_default(const keyutils::KeySequence &key,
                      const QString &mode = QStringLiteral("normal"), bool save_yaml = false);
    void unbind(const keyutils::KeySequence &key, const QString &mode = QStringLiteral("normal"),
                bool save_yaml = false);

    // The command a command line is shown for: itself, or for set-cmd-text
    // the command it puts on the command line; empty when there is none.
    static QString implied_command(const QString &command_line);

private:
    void validate_mode(const QString &mode) const;
    Bindings default_bindings(const QString &mode) const;
    // Changes the user bindings of a mode through a mutable copy of
    // bindings.commands and stores the change.
    void edit_user_bindings(const QString &mode, bool save_yaml,
                            const std::function<void(OrderedMap &)> &edit);
    static configexc::KeybindingError not_found(const keyutils::KeySequence &key,
                                                const QString &mode);

    Config &m_config;
};

void init_key_config();
KeyConfig &key_instance();

}  // namespace tarn::config
