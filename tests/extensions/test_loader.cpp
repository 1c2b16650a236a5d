/*
 * Loads small components declared in this test and checks their order, their hooks and the errors
 * for bad ones. The static hook objects register by module name at program start, and
 * load_components later picks modules by that name and runs their init hooks. The hooks write to
 * one shared record, which is emptied before each test together with the list of loaded
 * components.
 */
#include "api/hook.h"
#include "config/config.h"
#include "extensions/loader.h"
#include "support/programenv.h"
#include "utils/log.h"
#include "utils/loghandlers.h"

#include <gtest/gtest.h>

namespace tarn::test_loader {

// Components of this test, declared as components declare themselves.
struct Calls
{
    QStringList init;
    QStringList changed;
};

// The record is created on first use, so it exists whenever a hook runs, whatever the order of the
// static objects.
Calls &calls()
{
    static Calls recorded;
    return recorded;
}

void two_inits_first(const api::InitContext &) {}
void two_inits_second(const api::InitContext &) {}
// Two init hooks under one module name. Declaring them does no harm at start-up; the error comes
// when the module is loaded.
static const api::hook::init two_inits_a("test_two_inits", "first", &two_inits_first);
static const api::hook::init two_inits_b("test_two_inits", "second", &two_inits_second);

static const api::hook::init hooked_init("test_hooked", "setup", [](const api::InitContext &context) {
    calls().init << QStringLiteral("setup ") + (context.data_dir.isEmpty() ? "no data dir" : "data dir");
});
// The filter names a prefix: a change of "content.javascript.enabled" reaches this hook, one of
// "zoom.default" does not.
static const api::hook::config_changed hooked_js(
    "test_hooked", [] { calls().changed << QStringLiteral("javascript"); },
    QStringLiteral("content.javascript"));
static const api::hook::config_changed hooked_all("test_hooked",
                                                  [] { calls().changed << QStringLiteral("all"); });

// Has no hooks at all, which shows that a bare declaration is enough to be loaded.
static const api::hook::component plain("test_plain");

class ExtensionLoader : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }
    void SetUp() override
    {
        calls() = {};
        extensions::clear_loaded();
        // Components marked by an earlier skip_hooks load stay marked.
        extensions::declared_module(QStringLiteral("test_hooked")).skip_hooks = false;
    }
    void TearDown() override
    {
        extensions::clear_loaded();
        config::instance().clear();
    }
};

TEST_F(ExtensionLoader, LoadsInTableOrderAndRunsInitHooks)
{
    const log::LogCapture capture(log::Level::Debug);
    extensions::load_components(false, QStringList{"test_plain", "test_hooked"});
    ASSERT_EQ(extensions::loaded_components().size(), 2);
    EXPECT_EQ(extensions::loaded_components().at(0).name, "test_plain");
    EXPECT_EQ(extensions::loaded_components().at(1).name, "test_hooked");
    EXPECT_EQ(calls().init, QStringList{"setup data dir"});
    const QStringList messages = capture.messages();
    const int first = messages.indexOf("Importing test_plain");
    const int second = messages.indexOf("Importing test_hooked");
    const int hook = messages.indexOf("Running init hook 'setup'");
    // indexOf gives -1 for a missing message, so first >= 0 and the rising order together prove
    // that all three were logged.
    EXPECT_TRUE(first >= 0 && first < second && second < hook) << messages.join("|").toStdString();
}

TEST_F(ExtensionLoader, TwoInitHooksFailTheLoad)
{
    try {
        extensions::load_components(false, QStringList{"test_two_inits"});
        ADD_FAILURE() << "loaded";
    } catch (const ProgrammingError &e) {
        EXPECT_STREQ(e.what(), "init hook is already registered!");
    }
}

TEST_F(ExtensionLoader, UnknownComponentsFailAndStaleAdblockIsSkipped)
{
    const log::LogCapture capture(log::Level::Debug);
    try {
        // The stale name comes first: it has to be skipped without an error for the load to reach
        // the unknown one, which then fails.
        extensions::load_components(false, QStringList{"adblock", "test_nothing_here"});
        ADD_FAILURE() << "loaded";
    } catch (const ProgrammingError &e) {
        EXPECT_STREQ(e.what(), "Failed to import test_nothing_here");
    }
    EXPECT_TRUE(capture.messages().contains("Ignoring stale 'adblock' component"));
}

TEST_F(ExtensionLoader, ChangeHooksFollowTheirFilters)
{
    extensions::init(nullptr);
    extensions::load_components(false, QStringList{"test_hooked"});
    config::instance().set_obj("content.javascript.enabled", false);
    // Both hooks match this option, and they run in the order of their declaration.
    EXPECT_EQ(calls().changed, (QStringList{"javascript", "all"}));
    calls().changed.clear();
    config::instance().set_obj("zoom.default", "150%");
    EXPECT_EQ(calls().changed, QStringList{"all"});
}

TEST_F(ExtensionLoader, SkipHooksRunsNoHook)
{
    extensions::load_components(true, QStringList{"test_hooked"});
    EXPECT_TRUE(calls().init.isEmpty());
    // Called directly, so the result does not depend on the configuration store passing the change
    // on.
    extensions::on_config_changed("content.javascript.enabled");
    EXPECT_TRUE(calls().changed.isEmpty());
}

TEST_F(ExtensionLoader, TheProgramsComponentsLoad)
{
    // Without a list of names the whole component table is loaded, here with the hooks skipped.
    extensions::load_components(true);
    EXPECT_EQ(extensions::loaded_components().size(), extensions::component_table().size());
}

}  // namespace tarn::test_loader
