#pragma once

// What the download tests share: data to download, hashes to compare it
// by, and a fixture whose downloads go to a temporary directory without
// asking.

#include "browser/downloads.h"
#include "config/config.h"
#include "support/programenv.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::downloads_testutil {

inline QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// The SHA-256 of a file's content; empty when it cannot be read.
inline QByteArray file_hash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// `size` (a multiple of 4) bytes that no compression or chunk boundary
// makes regular.
inline QByteArray random_bytes(int size, quint32 seed = 42)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

class DownloadDirectoryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        config::instance().set_obj(QStringLiteral("downloads.location.directory"), dir.path());
        config::instance().set_obj(QStringLiteral("downloads.location.prompt"), false);
        downloads::init_last_used_directory();
    }
    void TearDown() override { config::instance().clear(); }

    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }

    QTemporaryDir dir;
};

}  // namespace tarn::downloads_testutil
