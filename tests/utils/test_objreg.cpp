/*
 * Tests registries that hold QObjects by name, globally, per window and per tab, and the lookup
 * that picks one of them from an Options value. Stub windows, browsers and tabs supply the chain
 * for scoped lookups: the window registry leads to a window, its own registry to the browser and
 * the tab registry, and that one to the tabs. The global and window registries are shared by the
 * whole process, so the fixture empties them around its tests. The entry of a destroyed object
 * goes away only on a later turn of the event loop, so tests about object lifetime check both the
 * same turn and the state after events have run.
 */
#include "utils/objreg.h"

#include "support/testenv.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarn::test_objreg_detail {

namespace objreg = tarn::objreg;

// A tab: registers itself as "tab" in its own registry.
class Tab : public QObject, public objreg::TabInterface
{
public:
    // Without a registry, m_registry stays null and the tab is not registered under "tab"
    // anywhere, though a window can still list it by id. The registry is a child of the tab and
    // dies with it.
    Tab(int tab_id, bool with_registry, QObject *parent)
        : QObject(parent), m_tab_id(tab_id),
          m_registry(with_registry ? new objreg::ObjectRegistry(this) : nullptr)
    {
        setObjectName(QStringLiteral("tab%1").arg(tab_id));
        if (m_registry)
            objreg::register_object(QStringLiteral("tab"), this, objreg::Options::in_registry(m_registry));
    }

    int tab_id() const override { return m_tab_id; }
    objreg::ObjectRegistry *registry() const override { return m_registry; }
    QUrl url() const override { return QUrl(); }
    QString title() const override { return QString(); }

private:
    int m_tab_id;
    objreg::ObjectRegistry *m_registry;
};

// Tests set the two public fields directly. Only the current tab is reported, so tab_count() is 0
// or 1 even after several add_tab() calls on the window.
class TabbedBrowser : public QObject, public objreg::TabbedBrowserInterface
{
public:
    using QObject::QObject;

    bool is_shutting_down() const override { return shutting_down; }
    objreg::TabInterface *current_tab() const override { return current; }
    int tab_count() const override { return current ? 1 : 0; }
    objreg::TabInterface *tab_at(int index) const override { return index == 0 ? current : nullptr; }

    bool shutting_down = false;
    Tab *current = nullptr;
};

// A main window with its registry, tabbed browser and tab registry,
// registered in the window registry under its id.
class Window : public QWidget, public objreg::WindowInterface
{
public:
    // With with_registry false, browser and m_tabs stay null, so add_tab() must not be called on
    // such a window.
    explicit Window(int win_id, bool with_registry = true)
        : m_registry(with_registry ? new objreg::ObjectRegistry(this) : nullptr)
    {
        setObjectName(QStringLiteral("win%1").arg(win_id));
        // Done before the early return, so a window without a registry can still be found by its
        // id. The "window without registry" case depends on this.
        objreg::window_registry().insert(objreg::window_key(win_id), this);
        if (!m_registry)
            return;
        // The tab registry and the browser are children of the window and are destroyed with it.
        m_tabs = new objreg::ObjectRegistry(this);
        m_tabs->setObjectName(QStringLiteral("tabs%1").arg(win_id));
        browser = new TabbedBrowser(this);
        browser->setObjectName(QStringLiteral("browser%1").arg(win_id));
        const auto in_registry = objreg::Options::in_registry(m_registry);
        // DumpObjects expects these three entries in this order, so adding or moving a
        // registration changes its expected text.
        objreg::register_object(QStringLiteral("main-window"), this, in_registry);
        objreg::register_object(QStringLiteral("tab-registry"), m_tabs, in_registry);
        objreg::register_object(QStringLiteral("tabbed-browser"), browser, in_registry);
    }

    objreg::ObjectRegistry *registry() const override { return m_registry; }

    // Lists the tab under its decimal id and makes it current, so the tab added last is the
    // current one. The browser owns the tab; the returned pointer is borrowed.
    Tab *add_tab(int tab_id, bool with_registry = true)
    {
        auto *tab = new Tab(tab_id, with_registry, browser);
        m_tabs->insert(QString::number(tab_id), tab);
        browser->current = tab;
        return tab;
    }

    TabbedBrowser *browser = nullptr;

private:
    objreg::ObjectRegistry *m_registry;
    objreg::ObjectRegistry *m_tabs = nullptr;
};

// Clears the process-wide registries around each test.
class ObjRegTest : public ::testing::Test
{
protected:
    void SetUp() override { clear(); }
    // The windows go first, because destroying them queues removals of their entries. clear() then
    // empties the registries and runs those events, so none is left over for the next test.
    void TearDown() override
    {
        windows.clear();
        clear();
    }

    static void clear()
    {
        objreg::global_registry().clear();
        objreg::window_registry().clear();
        // processEvents() called outside a running event loop does not carry out deleteLater()
        // requests, so they are sent explicitly first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The fixture keeps ownership. The returned pointer stays valid when the vector grows, since
    // only the unique_ptr moves and not the window.
    Window *add_window(int win_id, bool with_registry = true)
    {
        windows.push_back(std::make_unique<Window>(win_id, with_registry));
        return windows.back().get();
    }

    // Runs the event loop until `name` is gone from `registry`.
    static bool removed_later(const objreg::ObjectRegistry &registry, const QString &name)
    {
        return tarn::test::wait_until([&] { return !registry.contains(name); }, 10000);
    }

    // Removing an element destroys its window at once, which StaleFocusedWindowDisappears uses to
    // end a window in mid-test.
    std::vector<std::unique_ptr<Window>> windows;
};

// Runs the call and returns the message of the E it throws. A call that returns normally gives
// "<no error>", which then shows up as a plain mismatch. An exception of an unrelated type is not
// caught here and fails the test.
template <typename E>
QString error_text(const std::function<void()> &call)
{
    try {
        call();
    } catch (const E &e) {
        // Chosen at compile time, because a type outside tarn::Error need not have a text() member
        // and the call would not compile.
        if constexpr (std::is_base_of_v<tarn::Error, E>)
            return e.text();
        else
            return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

}  // namespace tarn::test_objreg_detail

namespace tod = tarn::test_objreg_detail;
namespace objreg = tarn::objreg;

using ObjRegTest = tod::ObjRegTest;

// ---------------------------------------------------------------- registry basics

TEST(ObjRegDescribe, ClassAndName)
{
    // The object name is added after the class name only once it is set, and a null pointer is
    // described as "<deleted>".
    QObject plain;
    EXPECT_EQ(objreg::describe(&plain), "<QObject>");
    plain.setObjectName(QStringLiteral("thing"));
    EXPECT_EQ(objreg::describe(&plain), "<QObject thing>");
    objreg::ObjectRegistry registry;
    registry.setObjectName(QStringLiteral("reg"));
    EXPECT_EQ(objreg::describe(&registry), "<tarn::objreg::ObjectRegistry reg>");
    EXPECT_EQ(objreg::describe(nullptr), "<deleted>");
}

TEST_F(ObjRegTest, RegisterGetDelete)
{
    QObject object;
    objreg::register_object(QStringLiteral("save-manager"), &object);
    // Without options the lookup goes to the global registry, so both forms find the same object.
    EXPECT_EQ(objreg::get(QStringLiteral("save-manager")), &object);
    EXPECT_EQ(objreg::get(QStringLiteral("save-manager"), objreg::Options::global()), &object);

    // Only the entry goes away. The object lives on the stack here, so the registry must not try
    // to destroy it.
    objreg::delete_object(QStringLiteral("save-manager"));
    EXPECT_THROW(objreg::get(QStringLiteral("save-manager")), objreg::KeyError);
    EXPECT_EQ(tod::error_text<objreg::KeyError>([] { objreg::delete_object(QStringLiteral("nope")); }),
              "'nope'");
}

TEST_F(ObjRegTest, MissingNameWithDefault)
{
    // A null default still counts as a default: passing nullptr returns nullptr, while leaving the
    // argument out throws.
    QObject fallback;
    EXPECT_EQ(objreg::get(QStringLiteral("missing"), {}, &fallback), &fallback);
    EXPECT_EQ(objreg::get(QStringLiteral("missing"), {}, nullptr), nullptr);
    EXPECT_THROW(objreg::get(QStringLiteral("missing")), objreg::KeyError);
}

TEST_F(ObjRegTest, RegisterTwice)
{
    // Held on the heap so that the object can be destroyed while the test is still running.
    auto first = std::make_unique<QObject>();
    first->setObjectName(QStringLiteral("first"));
    QObject second;
    objreg::register_object(QStringLiteral("thing"), first.get());

    // The message describes the object already in place, not the newcomer, and the refused call
    // leaves the first entry untouched.
    EXPECT_EQ(tod::error_text<tarn::ProgrammingError>(
                  [&] { objreg::register_object(QStringLiteral("thing"), &second); }),
              "Object 'thing' is already registered (<QObject first>)!");
    EXPECT_EQ(objreg::get(QStringLiteral("thing")), first.get());

    // The update flag turns the same call from an error into a replacement.
    objreg::Options update;
    update.update = true;
    objreg::register_object(QStringLiteral("thing"), &second, update);
    EXPECT_EQ(objreg::get(QStringLiteral("thing")), &second);

    // The replaced object's end no longer touches the entry.
    first.reset();
    // A removal caused by the first object's end would run from the event loop, so events are
    // processed before the entry is checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(objreg::global_registry().contains(QStringLiteral("thing")));
    EXPECT_EQ(objreg::get(QStringLiteral("thing")), &second);
}

TEST_F(ObjRegTest, NullNameOrObject)
{
    // Both calls are refused before anything is stored, as the empty registry shows.
    QObject object;
    EXPECT_THROW(objreg::register_object(QString(), &object), tarn::ProgrammingError);
    EXPECT_THROW(objreg::register_object(QStringLiteral("x"), nullptr), tarn::ProgrammingError);
    EXPECT_TRUE(objreg::global_registry().isEmpty());
}

TEST_F(ObjRegTest, DestroyedObjectRemovedOnNextTurn)
{
    auto *object = new QObject;
    objreg::register_object(QStringLiteral("doomed"), object);
    delete object;
    // Same turn: the entry is still there (its object is gone).
    ASSERT_TRUE(objreg::global_registry().contains(QStringLiteral("doomed")));
    // Until the removal has run, get() returns null for a destroyed object instead of throwing.
    // Callers must be ready for that; once the loop has run, the same name gives a KeyError.
    EXPECT_EQ(objreg::get(QStringLiteral("doomed")), nullptr);
    EXPECT_TRUE(removed_later(objreg::global_registry(), QStringLiteral("doomed")));
    EXPECT_THROW(objreg::get(QStringLiteral("doomed")), objreg::KeyError);
}

TEST_F(ObjRegTest, ChildrenStillFindTheEntryWhileTheirParentIsDestroyed)
{
    auto *parent = new QObject;
    auto *child = new QObject(parent);
    bool found = false;
    // QObject emits the parent's destroyed signal before it deletes the children. If the entry
    // were dropped directly on that signal, it would already be gone when this handler runs and
    // found would stay false.
    QObject::connect(child, &QObject::destroyed, [&] {
        found = objreg::global_registry().contains(QStringLiteral("parent"));
    });
    objreg::register_object(QStringLiteral("parent"), parent);
    delete parent;
    EXPECT_TRUE(found);
    EXPECT_TRUE(removed_later(objreg::global_registry(), QStringLiteral("parent")));
}

TEST_F(ObjRegTest, NameRegisteredAgainBeforeRemovalStays)
{
    auto *old_object = new QObject;
    QObject new_object;
    objreg::register_object(QStringLiteral("thing"), old_object);
    delete old_object;  // removal pending for the next turn
    // The new object takes the name while the old one's removal is still queued. When that removal
    // runs it must leave the entry alone, so matching the name is not enough: the entry now holds
    // a different object.
    objreg::Options update;
    update.update = true;
    objreg::register_object(QStringLiteral("thing"), &new_object, update);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(objreg::get(QStringLiteral("thing")), &new_object);
}

TEST_F(ObjRegTest, DeletedNameStaysDeletedAfterDestruction)
{
    auto *object = new QObject;
    objreg::register_object(QStringLiteral("thing"), object);
    // The name is free again at once, so registering other needs no update flag. The later end of
    // the first object must not take the new entry with it.
    objreg::delete_object(QStringLiteral("thing"));
    QObject other;
    objreg::register_object(QStringLiteral("thing"), &other);
    delete object;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(objreg::get(QStringLiteral("thing")), &other);
}

TEST_F(ObjRegTest, CommandOnly)
{
    // The flag is stored with the entry in the window's registry. A lookup without from_command
    // finds the name but gets a CommandOnlyError, not a KeyError, so the two failures can be told
    // apart.
    tod::Window *window = add_window(0);
    QObject hints;
    auto options = objreg::Options::in_window(0);
    options.command_only = true;
    objreg::register_object(QStringLiteral("hintmanager"), &hints, options);

    EXPECT_EQ(tod::error_text<objreg::CommandOnlyError>([] {
                  objreg::get(QStringLiteral("hintmanager"), objreg::Options::in_window(0));
              }),
              "hintmanager is only registered for commands");
    auto from_command = objreg::Options::in_window(0);
    from_command.from_command = true;
    EXPECT_EQ(objreg::get(QStringLiteral("hintmanager"), from_command), &hints);
    EXPECT_TRUE(window->registry()->is_command_only(QStringLiteral("hintmanager")));
    EXPECT_FALSE(window->registry()->is_command_only(QStringLiteral("tabbed-browser")));
}

// ---------------------------------------------------------------- scopes

TEST_F(ObjRegTest, ScopeProgrammingErrors)
{
    // Window 0 and tab 0 really exist, so options that name them fail for being contradictory and
    // not because the target is missing.
    add_window(0)->add_tab(0);
    objreg::ObjectRegistry registry;

    auto window_in_global = objreg::Options::global();
    window_in_global.window = 0;
    auto tab_in_window = objreg::Options::in_window(0);
    tab_in_window.tab = 0;
    objreg::Options no_window;
    no_window.scope = objreg::Scope::window;
    objreg::Options no_tab;
    no_tab.scope = objreg::Scope::tab;
    auto registry_and_scope = objreg::Options::in_registry(&registry);
    registry_and_scope.scope = objreg::Scope::global;
    // The value 7 matches no scope and is reported as a number by find_registry(), while
    // scope_from_name() reports the unknown name itself.
    auto bad_scope = objreg::Options::global();
    bad_scope.scope = static_cast<objreg::Scope>(7);

    const std::vector<std::pair<const char *, objreg::Options>> cases = {
        {"window with scope global", window_in_global},
        {"tab with scope window", tab_in_window},
        {"scope window without window", no_window},
        {"scope tab without tab", no_tab},
        {"tab id without window", objreg::Options::in_tab(0)},
        {"registry and scope", registry_and_scope},
        {"invalid scope", bad_scope},
    };
    for (const auto &[name, options] : cases)
        EXPECT_THROW(objreg::get(QStringLiteral("tab"), options), tarn::ProgrammingError) << name;

    EXPECT_EQ(tod::error_text<tarn::ProgrammingError>(
                  [&] { objreg::find_registry(bad_scope); }),
              "Invalid scope '7'!");
    EXPECT_EQ(tod::error_text<tarn::ProgrammingError>(
                  [] { objreg::scope_from_name(QStringLiteral("galaxy")); }),
              "Invalid scope 'galaxy'!");
    EXPECT_EQ(objreg::scope_from_name(QStringLiteral("tab")), objreg::Scope::tab);
}

TEST_F(ObjRegTest, WindowAndTabScopes)
{
    // Window 0 is a bystander: id 1 has to select the other window. Tab 6 is added last and is
    // therefore current, so TabRef::current() gives second while id 5 gives first.
    add_window(0);
    tod::Window *window = add_window(1);
    tod::Tab *first = window->add_tab(5);
    tod::Tab *second = window->add_tab(6);

    EXPECT_EQ(objreg::get(QStringLiteral("tabbed-browser"), objreg::Options::in_window(1)),
              window->browser);
    EXPECT_EQ(objreg::get(QStringLiteral("tab"), objreg::Options::in_tab(5, 1)), first);
    EXPECT_EQ(objreg::get(QStringLiteral("tab"), objreg::Options::in_tab(objreg::TabRef::current(), 1)),
              second);

    // Goes into the registry of tab 5 although tab 6 is current, which shows that an explicit id
    // wins over the current tab.
    QObject extra;
    objreg::register_object(QStringLiteral("extra"), &extra, objreg::Options::in_tab(5, 1));
    EXPECT_EQ(first->registry()->at(QStringLiteral("extra")), &extra);
    objreg::delete_object(QStringLiteral("extra"), objreg::Options::in_tab(5, 1));
    EXPECT_FALSE(first->registry()->contains(QStringLiteral("extra")));

    // An unknown tab in a known window is a KeyError. An unknown window id is a
    // RegistryUnavailableError instead, as the next test shows.
    EXPECT_THROW(objreg::get(QStringLiteral("tab"), objreg::Options::in_tab(99, 1)), objreg::KeyError);
}

TEST_F(ObjRegTest, RegistryUnavailable)
{
    // Window 0 has no registry, window 1 has a browser without tabs, and window 2 has a tab
    // without a registry. Each case below relies on one of these gaps, on an unknown id or on the
    // lack of an active window.
    add_window(0, false);
    tod::Window *no_tabs = add_window(1);
    tod::Window *tab_without_registry = add_window(2);
    tab_without_registry->add_tab(7, false);

    struct Case
    {
        const char *name;
        objreg::Options options;
        QString expected;
    };
    // The error text names a scope, which need not be the one asked for: a missing current tab in
    // window 1 gives "window", while a current tab with no window given and none active gives
    // "tab".
    const std::vector<Case> cases = {
        {"unknown window id", objreg::Options::in_window(99), "window"},
        {"window without registry", objreg::Options::in_window(0), "window"},
        {"no active window", objreg::Options::in_window(objreg::WindowRef::current()), "window"},
        {"current tab without active window", objreg::Options::in_tab(objreg::TabRef::current()),
         "tab"},
        {"no current tab", objreg::Options::in_tab(objreg::TabRef::current(), 1), "window"},
        {"tab without registry", objreg::Options::in_tab(7, 2), "tab"},
    };
    // The cases that use the current window hold only while no window is active, so this is
    // checked before they run.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_EQ(no_tabs->browser->current, nullptr);
    for (const Case &c : cases) {
        EXPECT_EQ(tod::error_text<objreg::RegistryUnavailableError>(
                      [&] { objreg::get(QStringLiteral("tab"), c.options); }),
                  c.expected)
            << c.name;
    }
}

TEST_F(ObjRegTest, LastFocusedWithoutWindowsIsUnavailable)
{
    // The scoped lookup reports the lack of windows as an unavailable registry, whereas
    // last_focused_window() itself throws NoWindow. Once window 3 exists it is found without being
    // registered as focused, since the last opened window serves as the fallback.
    EXPECT_EQ(tod::error_text<objreg::RegistryUnavailableError>([] {
                  objreg::get(QStringLiteral("tabbed-browser"),
                              objreg::Options::in_window(objreg::WindowRef::last_focused()));
              }),
              "window");
    tod::Window *window = add_window(3);
    EXPECT_EQ(objreg::get(QStringLiteral("tabbed-browser"),
                          objreg::Options::in_window(objreg::WindowRef::last_focused())),
              window->browser);
}

TEST_F(ObjRegTest, CurrentMeansTheActiveMainWindow)
{
    add_window(0);
    tod::Window *window = add_window(1);
    tod::Tab *tab = window->add_tab(3);
    QWidget stranger;

    // An active widget that is no main window does not count as the current one, so the lookup
    // fails although windows 0 and 1 are registered.
    stranger.show();
    QApplication::setActiveWindow(&stranger);
    // Activation may take effect only after events have been processed, so the test waits for it
    // before looking anything up.
    ASSERT_TRUE(tarn::test::wait_until([&] { return QApplication::activeWindow() == &stranger; }));
    EXPECT_THROW(objreg::get(QStringLiteral("tab"), objreg::Options::in_tab(objreg::TabRef::current())),
                 objreg::RegistryUnavailableError);
    stranger.hide();

    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(tarn::test::wait_until([&] { return QApplication::activeWindow() == window; }));
    EXPECT_EQ(objreg::get(QStringLiteral("tabbed-browser"),
                          objreg::Options::in_window(objreg::WindowRef::current())),
              window->browser);
    // No window is given here: the active window supplies the browser, and its current tab is the
    // result.
    EXPECT_EQ(objreg::get(QStringLiteral("tab"), objreg::Options::in_tab(objreg::TabRef::current())),
              tab);
    // Leaves no window active, because RegistryUnavailable asserts that there is none.
    window->hide();
    QApplication::setActiveWindow(nullptr);
}

// ---------------------------------------------------------------- window queries

TEST_F(ObjRegTest, NoWindow)
{
    // The four functions share one signature, which lets the braced list be deduced as a list of
    // function pointers.
    for (auto query : {objreg::last_visible_window, objreg::last_focused_window,
                       objreg::last_opened_window, objreg::first_opened_window})
        EXPECT_THROW(query(), objreg::NoWindow);
}

TEST_F(ObjRegTest, ShuttingDownWindowsDoNotCount)
{
    tod::Window *win0 = add_window(0);
    tod::Window *win1 = add_window(1);
    tod::Window *win2 = add_window(2);
    // Window 2 has the highest id but is skipped, so window 1 becomes the last opened one.
    win2->browser->shutting_down = true;

    EXPECT_EQ(objreg::last_opened_window(), win1);
    EXPECT_EQ(objreg::first_opened_window(), win0);

    // With each of the three shutting down, neither end of the order has a candidate and both
    // queries throw, just as with no windows at all.
    win0->browser->shutting_down = true;
    win1->browser->shutting_down = true;
    EXPECT_THROW(objreg::last_opened_window(), objreg::NoWindow);
    EXPECT_THROW(objreg::first_opened_window(), objreg::NoWindow);
}

TEST_F(ObjRegTest, IdsOrderNumerically)
{
    // Compared as text, "10" would sort before "2" and both results would be swapped.
    tod::Window *win2 = add_window(2);
    tod::Window *win10 = add_window(10);
    EXPECT_EQ(objreg::last_opened_window(), win10);
    EXPECT_EQ(objreg::first_opened_window(), win2);
}

TEST_F(ObjRegTest, FocusedAndVisibleWindows)
{
    tod::Window *win0 = add_window(0);
    tod::Window *win1 = add_window(1);
    tod::Window *win2 = add_window(2);

    // Nothing registered: fall back to the last opened window.
    EXPECT_EQ(objreg::last_focused_window(), win2);
    EXPECT_EQ(objreg::last_visible_window(), win2);

    // The update flag is also accepted for a name that is not registered yet, as the first call
    // below shows.
    objreg::Options update;
    update.update = true;
    objreg::register_object(QStringLiteral("last-focused-main-window"), win0, update);
    EXPECT_EQ(objreg::last_focused_window(), win0);
    // No visible window is registered yet, so the focused one stands in for it.
    EXPECT_EQ(objreg::last_visible_window(), win0);

    objreg::register_object(QStringLiteral("last-visible-main-window"), win1, update);
    EXPECT_EQ(objreg::last_visible_window(), win1);

    // A registered window that is shutting down is passed over: visible falls back from win1 to
    // the focused win0. When win0 shuts down as well, focused falls back to win2, the last opened.
    win1->browser->shutting_down = true;
    EXPECT_EQ(objreg::last_visible_window(), win0);
    win0->browser->shutting_down = true;
    EXPECT_EQ(objreg::last_focused_window(), win2);
}

TEST_F(ObjRegTest, StaleFocusedWindowDisappears)
{
    add_window(0);
    tod::Window *win1 = add_window(1);
    objreg::register_object(QStringLiteral("last-focused-main-window"), win1);
    // Destroys win1 while its entries remain in both the global and the window registry. Neither
    // may be returned, which leaves window 0 as the last opened one.
    windows.pop_back();
    // Same turn: the entry is stale but a deleted window never counts.
    EXPECT_EQ(objreg::last_focused_window(), windows.front().get());
    EXPECT_TRUE(removed_later(objreg::global_registry(), QStringLiteral("last-focused-main-window")));
    EXPECT_TRUE(removed_later(objreg::window_registry(), objreg::window_key(1)));
}

// ---------------------------------------------------------------- dump and ids

TEST_F(ObjRegTest, DumpObjects)
{
    QObject save_manager;
    save_manager.setObjectName(QStringLiteral("saver"));
    objreg::register_object(QStringLiteral("save-manager"), &save_manager);
    auto command_only = objreg::Options::global();
    command_only.command_only = true;
    // Its entry outlives it until events are processed, so the dump still counts it among the 2
    // global objects and prints it as deleted. Running the event loop before dump_objects() would
    // make the line disappear.
    auto *gone = new QObject;
    objreg::register_object(QStringLiteral("crash-handler"), gone, command_only);
    delete gone;

    tod::Window *window = add_window(0);
    window->add_tab(4);

    // The stub classes have no Q_OBJECT macro, so the class shown is the nearest Qt base: QWidget
    // for the window, QObject for the browser and the tab. Entries keep their order of
    // registration, with save-manager before crash-handler, and a tab's registry is indented under
    // its window.
    const QStringList expected = {
        "",
        "global object registry - 2 objects:",
        "    save-manager: <QObject saver>",
        "    crash-handler: <deleted> (for commands only)",
        "",
        "window-0 object registry - 3 objects:",
        "    main-window: <QWidget win0>",
        "    tab-registry: <tarn::objreg::ObjectRegistry tabs0>",
        "    tabbed-browser: <QObject browser0>",
        "",
        "    tab-4 object registry - 1 objects:",
        "        tab: <QObject tab4>",
    };
    EXPECT_EQ(objreg::dump_objects(), expected);
}

TEST(ObjRegIds, CountersNeverRepeat)
{
    // The counters are shared by the process and may already have been advanced, so the test
    // checks the step of one and the sign, not fixed values.
    const int window = objreg::next_window_id();
    EXPECT_EQ(objreg::next_window_id(), window + 1);
    const int tab = objreg::next_tab_id();
    EXPECT_EQ(objreg::next_tab_id(), tab + 1);
    EXPECT_GE(window, 0);
    EXPECT_GE(tab, 0);
}
