// netrc files: entries, the default entry, quoting, comments, macros and
// the errors of malformed files.

#include "support/printers.h"
#include "utils/netrc.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::test_netrc {

using netrc::Netrc;

// Flattens a lookup into "login:password", or "-" when there is no entry, so a table row needs
// only one string. The account is left out, so carol's "acc" does not show up.
QString login_of(const Netrc &file, const QString &host)
{
    const std::optional<netrc::Entry> entry = file.authenticators(host);
    return entry ? entry->login + ":" + entry->password : QStringLiteral("-");
}

TEST(Netrc, Lookups)
{
    // The blank line ends the macro body. Without it, other.org would be read as macro text too.
    const Netrc file = Netrc::parse(
        "# comment line\n"
        "machine example.com login alice password s3cret # trailing comment\n"
        "machine example.com:8080\n"
        "  login bob\n"
        "  password \"two words \\\" quoted\"\n"
        "macdef init\n"
        "cd /pub\n"
        "machine inside.macro login x password y\n"
        "\n"
        "machine other.org login carol account acc password pw\n"
        "machine example.com login alice2 password later\n"
        "default login anonymous password guest\n");
    // Host and port are matched as one name, so example.com:8080 finds bob and not alice2.
    const struct
    {
        const char *host;
        const char *expected;
    } cases[] = {
        {"example.com", "alice2:later"},  // the later entry wins
        {"example.com:8080", "bob:two words \" quoted"},
        {"other.org", "carol:pw"},
        {"inside.macro", "anonymous:guest"},  // macro lines are no entries
        {"unknown.net", "anonymous:guest"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(login_of(file, c.host), c.expected) << c.host;
    // With no default entry an unknown host gets nothing, and so does any host in an empty file.
    EXPECT_EQ(login_of(Netrc::parse("machine a login b password c\n"), "x"), "-");
    EXPECT_EQ(login_of(Netrc::parse(""), "x"), "-");
}

TEST(Netrc, Errors)
{
    const struct
    {
        const char *text;
        const char *error;
    } cases[] = {
        {"machine a login b\nfoo", "bad follower token 'foo' (f, line 2)"},
        {"login b", "bad toplevel token 'login' (f, line 1)"},
        {"machine", "missing machine name (f, line 1)"},
        {"machine a\n\nlogin", "missing value for 'login' (f, line 3)"},
        {"machine a password \"open", "unterminated quoted token (f, line 1)"},
        {"macdef", "missing macro name (f, line 1)"},
    };
    for (const auto &c : cases) {
        try {
            Netrc::parse(c.text, "f");
            // Reached only when parse() accepts the text. Without it, a case that throws nothing
            // would pass unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const netrc::ParseError &e) {
            EXPECT_EQ(e.text(), c.error) << c.text;
        }
    }

    QTemporaryDir dir;
    EXPECT_THROW(Netrc::read(dir.filePath("missing")), FileError);
    QFile file(dir.filePath("netrc"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("machine h login u password p\n");
    // Closing writes out the buffered bytes before read() opens the file by name.
    file.close();
    EXPECT_EQ(login_of(Netrc::read(file.fileName()), "h"), "u:p");
}

}  // namespace tarn::test_netrc
