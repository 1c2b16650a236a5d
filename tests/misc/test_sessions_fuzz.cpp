// The session reader against generated input, seeded so that every run
// reads the same files: random structures in the shape of a session with
// wrong types and values, broken and invalid UTF-8 text, random bytes and
// deep nesting. Reading ends in a session or a SessionError, never in
// anything else; loading opens only whole windows whose pages do not crash;
// and a session written reads back as it was.
#include "misc/sessions.h"

#include "browser/browsertab.h"
#include "config/config.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "support/fuzz.h"
#include "support/httpserver.h"
#include "support/programenv.h"
#include "support/testenv.h"
#include "utils/yaml.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace tarn::test_sessions_fuzz {

using browsertab::TabHistoryItem;
using sessions::SessionData;
using sessions::SessionTab;
using sessions::SessionWindow;

// Text that YAML or the reader might take for something else, or that
// needs escaping.
const QStringList &text_pieces()
{
    static const QStringList pieces = {
        "", " ", "a", "Page", "yes", "no", "~", "null", "123", "0x1f", "1.5", ".inf", "-", "- ", ": ", "#",
        "'", "\"", "\\", "{", "}", "[", "]", "&a", "*a", "!!binary", "---", "...", "%", "%2", "%zz", "?",
        "\n", "\r\n", "\t", "  ", "ä", "€", QString::fromUtf8("😀"), QString(QChar(0x2028)),
        QString(QChar(0x0085)), QString(QChar(0xFEFF)), QString(QChar(0x00A0)), QString(QChar(0x0001)),
        QString(QChar(0x007F)), QString::fromUtf8("日本語"), "2024-05-01T10:00:00", "http://x/",
    };
    return pieces;
}

// URL parts that stay on this machine: loopback hosts and local schemes.
const QStringList &url_bases()
{
    static const QStringList bases = {
        "http://127.0.0.1:%1/data/one.html", "http://127.0.0.1:%1/data/", "http://localhost:%1/x",
        "http://[::1]:%1/", "http://127.0.0.1:1/refused", "about:blank", "data:text/plain,",
        "file:///nonexistent/", "http://127.0.0.1:%1/",
    };
    return bases;
}

class Generator
{
public:
    Generator(unsigned seed, int port) : m_rng(seed), m_fuzz(seed), m_port(port) {}

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_rng); }
    bool chance(int percent) { return pick(100) < percent; }

    // Random text; `broken` text may hold halves of surrogate pairs, as a
    // page title can.
    QString text(bool broken = false)
    {
        QString text;
        for (int i = pick(6); i > 0; --i) {
            if (broken && chance(10))
                text += QChar(chance(50) ? 0xD800 : 0xDC00);
            else
                text += text_pieces().at(pick(text_pieces().size()));
        }
        return text;
    }

    QUrl url()
    {
        QString text = url_bases().at(pick(url_bases().size()));
        if (text.contains("%1"))
            text = text.arg(m_port);
        if (chance(50))
            text += QUrl::toPercentEncoding(this->text());
        QUrl url(text);
        if (chance(30))
            url.setQuery(this->text());
        if (chance(30))
            url.setFragment(this->text());
        return url.isValid() ? url : QUrl("about:blank");
    }

    // ---------------------------------------------------------- valid sessions

    SessionData session()
    {
        SessionData session;
        for (int i = pick(4); i > 0; --i) {
            SessionWindow window;
            window.active = chance(30);
            window.is_private = chance(20);
            if (chance(80)) {
                QByteArray geometry;
                for (int j = pick(60); j > 0; --j)
                    geometry += char(pick(256));
                window.geometry = geometry;
            }
            for (int j = pick(3) + 1; j > 0; --j)
                window.tabs << tab();
            session.windows << window;
        }
        return session;
    }

    SessionTab tab()
    {
        SessionTab tab;
        tab.active = chance(40);
        tab.pinned = chance(30);
        const int count = chance(10) ? 0 : pick(4) + 1;
        const int active = count ? pick(count) : -1;
        for (int i = 0; i < count; ++i) {
            TabHistoryItem item;
            item.url = url();
            item.original_url = chance(70) ? item.url : url();
            item.title = text();
            // The YAML reader drops U+FEFF from the start of any text, as
            // the start of a document; such a title comes back without it.
            if (item.title.startsWith(QChar(0xFEFF)))
                item.title.prepend('x');
            item.active = i == active;
            if (chance(70))
                item.last_visited = QDateTime::fromSecsSinceEpoch(pick(2000000000), Qt::UTC);
            if (item.active || chance(20)) {
                if (chance(80)) {
                    const double zooms[] = {1.0, 0.25, 3.0, 0.01, 1.1, 0.1 + pick(1000000) / 7.0};
                    item.user_data.insert("zoom", zooms[pick(6)]);
                }
                if (chance(80))
                    item.user_data.insert("scroll-pos", QPoint(pick(100000) - 1000, pick(2000000000)));
            }
            tab.entries << item;
        }
        return tab;
    }

    // ---------------------------------------------------------- bad sessions

    // Any scalar the YAML reader can give.
    QVariant scalar()
    {
        switch (pick(10)) {
        case 0:
            return QVariant();
        case 1:
            return chance(50);
        case 2:
            return qlonglong(pick(2000000) - 1000000) * (chance(10) ? 100000000000LL : 1);
        case 3: {
            const double values[] = {-5, 0, 1.5, 1e300, -1e-300, qInf(), qQNaN()};
            return values[pick(7)];
        }
        case 4:
            return QByteArray(pick(20), char(pick(256)));
        case 5:
            return QDateTime::fromSecsSinceEpoch(pick(2000000000), Qt::UTC);
        case 6:
            return QDate(2000 + pick(50), 1 + pick(12), 1 + pick(28));
        case 7:
            return url().toString();
        default:
            return text(true);
        }
    }

    // A random structure of lists, mappings and scalars.
    QVariant any(int depth)
    {
        if (depth <= 0 || chance(50))
            return scalar();
        if (chance(50)) {
            QVariantList list;
            for (int i = pick(4); i > 0; --i)
                list << any(depth - 1);
            return list;
        }
        QVariantMap map;
        for (int i = pick(4); i > 0; --i)
            map.insert(chance(50) ? text(true) : key(), any(depth - 1));
        return map;
    }

    QString key()
    {
        static const QStringList keys = {"windows", "tabs", "history", "url", "title", "active", "pinned",
                                         "zoom", "scroll-pos", "original-url", "last_visited", "geometry",
                                         "private", "x", "y"};
        return keys.at(pick(keys.size()));
    }

    // A session's data in the file's shape, with wrong types and values
    // here and there, keys left out and unknown keys added.
    QVariant bad_session()
    {
        if (chance(3))
            return any(4);
        QVariantMap data = sessions::to_file_data(session());
        const auto entry = [this](const QVariant &entry) { return spoil(entry, QString(), nullptr); };
        const auto tab = [this, entry](const QVariant &tab) { return spoil(tab, "history", entry); };
        QVariantList windows = data.value("windows").toList();
        for (QVariant &window : windows)
            window = spoil(window, "tabs", tab);
        data.insert("windows", value_of(windows));
        return data;
    }

    // Mostly the value given, sometimes anything.
    QVariant value_of(const QVariant &good)
    {
        if (chance(85))
            return good;
        return chance(70) ? scalar() : any(3);
    }

    // A record with its values spoilt here and there, those of the list
    // under `list_key` by `inner`.
    QVariant spoil(const QVariant &record, const QString &list_key,
                   const std::function<QVariant(const QVariant &)> &inner)
    {
        if (chance(3))
            return any(2);
        QVariantMap map = record.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.key() == list_key && inner) {
                QVariantList list = it.value().toList();
                for (QVariant &item : list)
                    item = inner(item);
                it.value() = value_of(list);
            } else {
                it.value() = value_of(it.value());
            }
        }
        if (chance(10) && !map.isEmpty())
            map.remove(map.keys().at(pick(map.size())));
        if (chance(10))
            map.insert(key(), any(2));
        return map;
    }

    // ---------------------------------------------------------- bytes

    QByteArray random_bytes() { return m_fuzz.bytes(300); }

    // Bytes changed here and there: invalid UTF-8, YAML syntax, cut off.
    QByteArray mutate(const QByteArray &bytes) { return m_fuzz.mutated(m_fuzz.invalid_utf8(bytes)); }

    // A session whose history entry holds a structure nested `levels`
    // deep, in one of the ways YAML nests.
    QByteArray deep(int levels)
    {
        static const test::YamlNesting ways[] = {test::YamlNesting::flow_sequences, test::YamlNesting::flow_mappings,
                                                 test::YamlNesting::block_sequences, test::YamlNesting::mixed};
        QByteArray value = "\n" + test::nested_yaml(levels, m_fuzz.pick(ways));
        value.chop(1);
        value.replace("\n", "\n        ");
        return "windows:\n- tabs:\n  - history:\n    - active: true\n      " + key().toUtf8() + ": " + value +
               "\n";
    }

private:
    std::mt19937 m_rng;
    test::Fuzzer m_fuzz;
    int m_port;
};

class SessionsFuzz : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        test::init_program_environment();
        server = new test::HttpServer(test::source_path(QStringLiteral("tests/browser/data")));
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void TearDown() override
    {
        for (MainWindow *window : open_windows())
            delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        config::instance().clear();
    }

    static test::HttpServer *server;
};

test::HttpServer *SessionsFuzz::server = nullptr;

// What a session file reading it gives: a short description for failures.
std::string show(const QByteArray &bytes)
{
    return bytes.left(300).toPercentEncoding(" \n:-[]{}'\"").toStdString();
}

TEST_F(SessionsFuzz, ReadingEndsInASessionOrASessionError)
{
    Generator generate(20240917, server->url("/").port());
    QTemporaryDir dir;
    const QString path = dir.filePath("fuzz.yml");
    int sessions_read = 0;
    // Stops at the first input that fails.
    for (int i = 0; i < 1000 && !HasFailure(); ++i) {
        QByteArray bytes;
        switch (i % 5) {
        case 0:
        case 1:
            bytes = yaml_dump(generate.bad_session()).toUtf8();
            break;
        case 2:
            bytes = generate.mutate(yaml_dump(generate.bad_session()).toUtf8());
            break;
        case 3:
            bytes = generate.random_bytes();
            break;
        default:
            bytes = generate.deep(50 + generate.pick(300));
            break;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        QStringList warnings;
        try {
            const SessionData session = sessions::read_file(path, "fuzz", warnings);
            ++sessions_read;
            // What was read is whole: every tab with one active entry, every
            // window with a tab, each entry with a URL the engine can load.
            for (const SessionWindow &window : session.windows) {
                ASSERT_FALSE(window.tabs.isEmpty()) << show(bytes);
                for (const SessionTab &tab : window.tabs) {
                    ASSERT_TRUE(tab.entries.isEmpty() ||
                                browsertab::AbstractHistory::active_index(tab.entries) >= 0)
                        << show(bytes);
                    for (const TabHistoryItem &item : tab.entries)
                        ASSERT_TRUE(item.url.isValid() && !item.url.isRelative()) << show(bytes);
                }
            }
        } catch (const sessions::SessionError &) {
        } catch (const std::exception &e) {
            ADD_FAILURE() << show(bytes) << ": " << e.what();
        } catch (...) {
            ADD_FAILURE() << show(bytes) << ": unknown exception";
        }
    }
    // The inputs are not all refused at the first step.
    EXPECT_GT(sessions_read, 200);
}

TEST_F(SessionsFuzz, WrittenSessionsReadBackAsTheyWere)
{
    Generator generate(7031, server->url("/").port());
    QTemporaryDir dir;
    const QString path = dir.filePath("written.yml");
    for (int i = 0; i < 300 && !HasFailure(); ++i) {
        const SessionData session = generate.session();
        sessions::write_file(path, session);
        QStringList warnings;
        const SessionData read = sessions::read_file(path, "written", warnings);
        EXPECT_EQ(warnings, QStringList());
        EXPECT_EQ(sessions::to_file_data(read), sessions::to_file_data(session));
    }
}

// Loaded for real, generated sessions open whole windows, and no page
// crashes its renderer.
TEST_F(SessionsFuzz, LoadingOpensWholeWindows)
{
    Generator generate(4177, server->url("/").port());
    config::instance().set_obj("session.lazy_restore", true);
    delete sessions::instance();
    QCoreApplication::processEvents();
    sessions::SessionManager *manager = sessions::init(qApp);
    const QString path = QDir(manager->base_path()).filePath("fuzz.yml");
    int windows_opened = 0;
    for (int i = 0; i < 12 && !HasFailure(); ++i) {
        const QByteArray bytes = yaml_dump(generate.bad_session()).toUtf8();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        try {
            manager->load("fuzz");
        } catch (const sessions::SessionError &) {
        }
        const QVector<MainWindow *> windows = open_windows();
        windows_opened += windows.size();
        QVector<browsertab::AbstractTab *> shown;
        int crashes = 0;
        for (MainWindow *window : windows) {
            ASSERT_TRUE(window->isVisible()) << show(bytes);
            ASSERT_GT(window->tabbed_browser()->tab_count(), 0) << show(bytes);
            browsertab::AbstractTab *tab = window->tabbed_browser()->current_widget();
            QObject::connect(tab, &browsertab::AbstractTab::renderer_process_terminated, tab,
                             [&crashes](browsertab::TerminationStatus status) {
                                 if (status != browsertab::TerminationStatus::normal)
                                     ++crashes;
                             });
            shown << tab;
        }
        EXPECT_TRUE(test::wait_until(
            [&] {
                // (A tab restored without entries loads nothing.)
                return std::all_of(shown.cbegin(), shown.cend(), [](const browsertab::AbstractTab *tab) {
                    const usertypes::LoadStatus status = tab->load_status();
                    return tab->url().isEmpty() || (status != usertypes::LoadStatus::none &&
                                                    status != usertypes::LoadStatus::loading);
                });
            },
            15000))
            << show(bytes);
        EXPECT_EQ(crashes, 0) << show(bytes);
        for (MainWindow *window : windows)
            delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_GT(windows_opened, 3);
}

}  // namespace tarn::test_sessions_fuzz
