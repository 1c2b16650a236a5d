#pragma once

// Shared set-up of the key parser and mode manager tests: a small option
// catalogue with the bindings options, a fresh configuration store per test,
// and test commands that record what key bindings ran.

#include "commands/cmdexc.h"
#include "commands/command.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "keyinput/basekeyparser.h"
#include "keyinput/keyutils.h"
#include "keyinput/modeparsers.h"

#include <QKeyEvent>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <optional>

#include "keyinput/modeman.h"
#include "utils/objreg.h"

#include <QKeySequence>
#include <QWidget>

namespace tarn::keyinput_test {

// Match results, short.
constexpr auto Exact = QKeySequence::ExactMatch;
constexpr auto Partial = QKeySequence::PartialMatch;
constexpr auto None = QKeySequence::NoMatch;

inline const QByteArray &catalogue()
{
    static const QByteArray yaml = R"(
bindings.default:
  type: {name: Dict, keytype: String, valtype: {name: Dict, keytype: Key, valtype: String}}
  no_autoconfig: true
  desc: Default bindings.
  default:
    normal:
      gg: kp-record gg
      gt: kp-record gt
      gT: kp-record gT
      x: kp-record x
      '0': kp-record zero
      f: kp-fail ;; kp-record after-fail
      i: mode-enter insert
      v: mode-enter caret
      m: mode-enter set_mark
      q: mode-enter record_macro
      '<Escape>': clear-keychain
      '<F9>': kp-crash
    insert:
      '<Escape>': mode-leave
      '<Ctrl+e>': kp-record ctrl-e
    passthrough:
      '<Shift+Escape>': mode-leave
    hint:
      '<Escape>': mode-leave
      '<Return>': kp-record hint-return
      zz: kp-record hint-zz
    command:
      '<Escape>': mode-leave
    prompt:
      '<Escape>': mode-leave
    yesno:
      '<Escape>': mode-leave
      y: kp-record yes
    caret:
      '<Escape>': mode-leave
      j: kp-record caret-j
    register:
      '<Escape>': mode-leave
bindings.commands:
  type: {name: Dict, keytype: String, none_ok: true, valtype: {name: Dict, keytype: Key,
         none_ok: true, valtype: {name: String, none_ok: true}}}
  default: {}
  desc: User bindings.
bindings.key_mappings:
  type: {name: Dict, keytype: Key, valtype: Key, none_ok: true}
  default:
    '<Ctrl+[>': '<Escape>'
  desc: Key mappings.
input.partial_timeout:
  type: {name: Int, minval: 0}
  default: 5000
  desc: Partial timeout.
input.forward_unbound_keys:
  type: {name: String, valid_values: [all, auto, none]}
  default: auto
  desc: Forwarding.
)";
    return yaml;
}

// A command line run by a binding, as kp-record saw it.
struct Ran
{
    QString text;
    std::optional<int> count;

    friend bool operator==(const Ran &a, const Ran &b) { return a.text == b.text && a.count == b.count; }
    friend std::ostream &operator<<(std::ostream &out, const Ran &run)
    {
        out << run.text.toStdString();
        if (run.count)
            out << " (count " << *run.count << ")";
        return out;
    }
};

inline QVector<Ran> &runs()
{
    static QVector<Ran> list;
    return list;
}

// Stands in for the tabbed browser's marks; jumping to "Z" fails.
class RecordingMarks : public QObject, public keyinput::MarkHandler
{
public:
    void set_mark(const QString &key) override { calls << "set " + key; }
    void jump_mark(const QString &key) override
    {
        if (key == QLatin1String("Z"))
            throw commands::CommandError(QStringLiteral("Mark Z is not set"));
        calls << "jump " + key;
    }
    QStringList calls;
};

// A fresh store with the catalogue above, the command registry, and the
// commands kp-record (records its words and count), kp-fail (fails with
// "kp-fail failed") and kp-crash (a programming error).
class KeyInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        usertypes::register_metatypes();
        configdata::set_data(configdata::Catalogue::parse(catalogue()));
        config::init();
        config::init_key_config();
        commands::init_registry();
        runs().clear();
        add(commands::declare("kp_record",
                              [](const commands::CommandCall &call) {
                                  runs().append({call.list("text").join(' '), call.count()});
                              })
                .var("text"));
        add(commands::declare("kp_fail", [](const commands::CommandCall &) {
            throw commands::CommandError(QStringLiteral("kp-fail failed"));
        }));
        add(commands::declare("kp_crash", [](const commands::CommandCall &) {
            throw ProgrammingError(QStringLiteral("kp-crash crashed"));
        }));
    }

    void TearDown() override
    {
        for (const QString &name : m_commands)
            commands::remove_command(name);
        commands::environment() = m_saved_environment;
    }

    // Sets user bindings of one mode (an empty command removes a default).
    static void bind(const QString &mode, const QVariantMap &bindings)
    {
        config::instance().set_obj(QStringLiteral("bindings.commands"), QVariantMap{{mode, bindings}});
    }

    static void set_option(const QString &name, const QVariant &value)
    {
        config::instance().set_obj(name, value);
    }

    static QKeyEvent event(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                           QEvent::Type type = QEvent::KeyPress)
    {
        return QKeyEvent(type, key, modifiers, keyutils::KeyInfo(key, modifiers).text());
    }

    // Presses every key of `keys` (key notation) and returns the answers.
    static QVector<QKeySequence::SequenceMatch> type(keyinput::BaseKeyParser &parser,
                                                     const QString &keys, bool dry_run = false)
    {
        QVector<QKeySequence::SequenceMatch> answers;
        for (const keyutils::KeyInfo &info : keyutils::KeySequence::parse(keys))
            answers << parser.handle(*info.to_event(), dry_run);
        return answers;
    }

private:
    void add(const commands::CommandDecl &decl)
    {
        auto command = commands::Command::build(decl);
        m_commands << command->name();
        commands::add_command(std::move(command));
    }

    QStringList m_commands;
    commands::Environment m_saved_environment = commands::environment();
};

// A window with its registries and mode manager, as the main window sets
// them up, without the rest of the main window.
class TestWindow : public QWidget, public objreg::WindowInterface
{
public:
    TestWindow() : m_win_id(objreg::next_window_id()), m_registry(new objreg::ObjectRegistry(this))
    {
        objreg::window_registry().insert(objreg::window_key(m_win_id), this);
        m_registry->insert(QStringLiteral("main-window"), this);
        m_registry->insert(QStringLiteral("tab-registry"), new objreg::ObjectRegistry(this));
        resize(400, 300);
        modeman::init(m_win_id, this);
    }
    int win_id() const { return m_win_id; }
    objreg::ObjectRegistry *registry() const override { return m_registry; }

private:
    int m_win_id;
    objreg::ObjectRegistry *m_registry;
};

}  // namespace tarn::keyinput_test
