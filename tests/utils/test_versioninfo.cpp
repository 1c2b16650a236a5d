// Engine version detection: the Chromium table, the sources in order, the
// real QtWebEngine library of this machine (also cut short at many
// places), os-release files and OpenGL version texts.

#include "support/printers.h"
#include "utils/elf.h"
#include "utils/versioninfo.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreversion.h>

#include <gtest/gtest.h>

namespace tarn::test_versioninfo {

using versioninfo::DistributionInfo;
using versioninfo::OpenGLInfo;
using versioninfo::WebEngineVersions;

TEST(WebEngineVersions, ChromiumByQtWebEngineVersion)
{
    // 5.15.5 and 5.15.13 give the same Chromium as 5.15.3, and 5.15.1 the same as 5.15. Versions
    // 6.1 and 5.11 give none, which the loop compares through the word "none" on both sides.
    const struct
    {
        VersionNumber webengine;
        const char *chromium;  // null: none
    } cases[] = {
        {{5, 12, 5}, "69.0.3497.128"}, {{5, 13}, "73.0.3683.105"},      {{5, 14, 2}, "77.0.3865.129"},
        {{5, 15}, "80.0.3987.163"},    {{5, 15, 1}, "80.0.3987.163"},   {{5, 15, 2}, "83.0.4103.122"},
        {{5, 15, 3}, "87.0.4280.144"}, {{5, 15, 13}, "87.0.4280.144"}, {{5, 15, 5}, "87.0.4280.144"},
        {{6, 1}, nullptr},             {{5, 11}, nullptr},
    };
    for (const auto &c : cases) {
        const std::optional<QString> chromium = WebEngineVersions::chromium_for(c.webengine);
        EXPECT_EQ(chromium.value_or("none"), c.chromium ? c.chromium : "none") << c.webengine.to_string().toStdString();
    }
    EXPECT_EQ(WebEngineVersions::from_webengine({5, 15, 1}, "override").to_string(),
              "QtWebEngine 5.15.1, based on Chromium 80.0.3987.163 (from override)");
    // With no known Chromium version, that part of the text is left out. The user agent case below
    // likewise shows no source.
    EXPECT_EQ(WebEngineVersions::from_webengine({6, 1}, "Qt").to_string(), "QtWebEngine 6.1 (from Qt)");
    const auto from_ua = WebEngineVersions::from_user_agent(
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/5.15.2 "
        "Chrome/83.0.4103.122 Safari/537.36");
    ASSERT_TRUE(from_ua);
    EXPECT_EQ(from_ua->to_string(), "QtWebEngine 5.15.2, based on Chromium 83.0.4103.122");
    EXPECT_EQ(from_ua->chromium_major(), 83);
    // A user agent without a QtWebEngine part gives no result, even though it names a Chrome
    // version.
    EXPECT_FALSE(WebEngineVersions::from_user_agent("Mozilla/5.0 Chrome/83.0"));
}

TEST(WebEngineVersions, SourcesInOrder)
{
    // Without the user agent: the override, then the library.
    qputenv("TARN_QTWEBENGINE_VERSION_OVERRIDE", "5.15.1");
    EXPECT_EQ(versioninfo::qtwebengine_versions(true).to_string(),
              "QtWebEngine 5.15.1, based on Chromium 80.0.3987.163 (from override)");
    // The variable applies to the whole process, so it has to be removed before the library is
    // consulted; left in place, it would win again here and in later tests.
    qunsetenv("TARN_QTWEBENGINE_VERSION_OVERRIDE");
    const WebEngineVersions from_elf = versioninfo::qtwebengine_versions(true);
    EXPECT_EQ(from_elf.source, "ELF");
    // Compares the library loaded at run time with the header used at build time, so the test
    // needs both to come from the same QtWebEngine version.
    EXPECT_EQ(from_elf.webengine, VersionNumber::parse(QTWEBENGINECORE_VERSION_STR));

    // The user agent of the real engine agrees with its library.
    const WebEngineVersions from_ua = versioninfo::qtwebengine_versions(false);
    EXPECT_EQ(from_ua.source, "UA");
    EXPECT_EQ(from_ua.webengine, from_elf.webengine);
    EXPECT_EQ(from_ua.chromium, from_elf.chromium);
    ASSERT_TRUE(from_ua.chromium);
    EXPECT_TRUE(QWebEngineProfile::defaultProfile()->httpUserAgent().contains("Chrome/" + *from_ua.chromium));
}

// Sets versions on the shared default profile that no real engine would report. Detection that
// read the profile's current agent would return 5.0.1 here.
TEST(WebEngineVersions, TheConfiguredUserAgentDoesNotCount)
{
    // After set-up the default profile sends the configured user agent, whose
    // QtWebEngine version is filled from the running Qt.
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    const QString engine_agent = profile->httpUserAgent();
    profile->setHttpUserAgent("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "QtWebEngine/5.0.1 Chrome/1.2.3.4 Safari/537.36");
    const WebEngineVersions versions = versioninfo::qtwebengine_versions(false);
    const QString chromium = versioninfo::chromium_version(false);
    // Restored before the checks, so a failing one cannot leave the false agent on the profile for
    // other tests.
    profile->setHttpUserAgent(engine_agent);
    EXPECT_EQ(versions.webengine, VersionNumber::parse(QTWEBENGINECORE_VERSION_STR));
    EXPECT_EQ(versions.chromium, versioninfo::qtwebengine_versions(true).chromium);
    EXPECT_EQ(chromium, versions.chromium.value_or("none"));
    EXPECT_EQ(versioninfo::engine_user_agent(), engine_agent);
}

TEST(ElfReader, TheRealLibraryAndCopiesCutShort)
{
    const std::optional<QString> path = elf::webenginecore_path();
    ASSERT_TRUE(path);
    const elf::Versions versions = elf::parse_webenginecore_file(*path);
    EXPECT_EQ(versions.webengine, QTWEBENGINECORE_VERSION_STR);
    EXPECT_FALSE(versions.chromium.isEmpty());

    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // Cut at the start, inside the header, across the section headers at
    // the end, and at spread offsets in between.
    QVector<qint64> cuts;
    // These loops give 86 offsets from 0 to 255, 64 offsets from 37 to 2368 bytes before the end,
    // and 99 at about one percent apart. Dividing before multiplying keeps the last group below
    // the full size, so every cut really loses data.
    for (qint64 i = 0; i < 256; i += 3)
        cuts << i;
    for (qint64 i = 1; i <= 64; ++i)
        cuts << data.size() - i * 37;
    for (qint64 i = 1; i < 100; ++i)
        cuts << data.size() / 100 * i;
    for (const qint64 cut : cuts) {
        // Wraps the bytes without copying them, which keeps about 250 cuts of a large library
        // affordable. data must therefore stay alive and unchanged during the loop.
        QByteArray cut_data = QByteArray::fromRawData(data.constData(), int(cut));
        QBuffer buffer(&cut_data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_THROW(elf::parse_webenginecore(buffer), elf::ParseError) << cut;
    }
    // The uncut bytes must parse through the same buffer route; otherwise the errors above might
    // come from the buffer and not from the cuts.
    QByteArray whole = data;
    QBuffer buffer(&whole);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(elf::parse_webenginecore(buffer).chromium, versions.chromium);

    // Damaged headers.
    const struct
    {
        int offset;
        char byte;
        const char *error;
    } damages[] = {
        {0, 'x', "Invalid magic 78454c46"},
        {5, 2, "Big endian is unsupported"},
        {6, 2, "Only version 1 is supported, not 2"},
    };
    for (const auto &d : damages) {
        // The first 4096 bytes are enough because these faults have to be reported from the
        // header, before the missing rest matters. Writing to the copy leaves data intact.
        QByteArray damaged = data.left(4096);
        damaged[d.offset] = d.byte;
        QBuffer damaged_buffer(&damaged);
        ASSERT_TRUE(damaged_buffer.open(QIODevice::ReadOnly));
        try {
            elf::parse_webenginecore(damaged_buffer);
            ADD_FAILURE() << d.error;
        } catch (const elf::ParseError &e) {
            EXPECT_EQ(e.text(), d.error);
        }
    }
}

TEST(Distribution, OsReleaseFiles)
{
    using D = DistributionInfo::Distribution;
    // An unknown ID falls back to ID_LIKE, where "ubuntu debian" yields ubuntu, the first entry. A
    // PRETTY_NAME of just "Linux" is passed over for NAME, and with no usable name the result is
    // "Unknown". Comments, blank lines and lines without an equals sign are skipped.
    const struct
    {
        const char *text;
        D parsed;
        const char *pretty;
    } cases[] = {
        {"ID=artix\nNAME=\"Artix Linux\"\n", D::arch, "Artix Linux"},
        {"ID=foo\nID_LIKE=\"ubuntu debian\"\nPRETTY_NAME=\"Foo OS\"\n", D::ubuntu, "Foo OS"},
        {"NAME=Foo\nPRETTY_NAME=Linux\n", D::unknown, "Foo"},
        {"# comment\n\nnonsense\nID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", D::debian,
         "Debian GNU/Linux 12 (bookworm)"},
        {"ID=funtoo\n", D::gentoo, "Unknown"},
        {"ID=org.kde.Platform\n", D::kde_flatpak, "Unknown"},
    };
    for (const auto &c : cases) {
        const DistributionInfo info = versioninfo::parse_os_release(c.text);
        EXPECT_EQ(info.parsed, c.parsed) << c.text;
        EXPECT_EQ(info.pretty, c.pretty) << c.text;
    }

    QTemporaryDir dir;
    QFile file(dir.filePath("os-release"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ID=void\n");
    // Closing writes out the buffered text, so the reader sees the complete file.
    file.close();
    qputenv("TARN_FAKE_OS_RELEASE", file.fileName().toLocal8Bit());
    EXPECT_EQ(versioninfo::distribution()->parsed, D::void_);
    // Changing the path takes effect at once, so the earlier result is not reused. A missing file
    // gives no value at all, unlike a readable file that names no known distribution.
    qputenv("TARN_FAKE_OS_RELEASE", dir.filePath("missing").toLocal8Bit());
    EXPECT_FALSE(versioninfo::distribution());
    qunsetenv("TARN_FAKE_OS_RELEASE");
}

TEST(OpenGL, VersionTexts)
{
    const OpenGLInfo nvidia = OpenGLInfo::parse("NVIDIA Corporation", "4.6.0 NVIDIA 460.73");
    EXPECT_EQ(nvidia.version, (QVector<int>{4, 6, 0}));
    EXPECT_EQ(nvidia.vendor_specific, QString("NVIDIA 460.73"));
    EXPECT_EQ(nvidia.to_string(), "NVIDIA Corporation, 4.6.0 NVIDIA 460.73");
    // The text needs both a numeric version and a vendor part after it. The first case lacks the
    // vendor part and the second has a non-numeric segment; either way both parsed fields stay
    // empty and the raw text is kept.
    for (const char *bad : {"4.6.0", "4.x Mesa"}) {
        const OpenGLInfo info = OpenGLInfo::parse("Mesa", bad);
        EXPECT_FALSE(info.version) << bad;
        EXPECT_FALSE(info.vendor_specific) << bad;
        EXPECT_EQ(info.version_str, QString(bad));
    }
    OpenGLInfo gles;
    // With this flag set, the text is fixed and needs neither a vendor nor a version.
    gles.gles = true;
    EXPECT_EQ(gles.to_string(), "OpenGL ES");
}

}  // namespace tarn::test_versioninfo
