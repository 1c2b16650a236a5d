/*
 * Writes strings, lists, byte arrays, URLs and variants quoted or labelled, so a failed comparison
 * shows where a value begins and ends.
 */
#pragma once

// Readable gtest output for Qt values; included in every test source.

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <ostream>

// gtest finds PrintTo() by argument-dependent lookup, so the overloads must be in the namespace of
// the Qt types.
QT_BEGIN_NAMESPACE

inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '{';
    for (int i = 0; i < value.size(); ++i) {
        if (i)
            *os << ", ";
        PrintTo(value.at(i), os);
    }
    *os << '}';
}

inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << "b\"" << value.toStdString() << '"';
}

inline void PrintTo(const QUrl &value, std::ostream *os)
{
    *os << "QUrl(\"" << value.toString().toStdString() << "\")";
}

inline void PrintTo(const QVariant &value, std::ostream *os)
{
    QString text;
    // The temporary QDebug ends with this statement, so `text` is complete before it is read.
    QDebug(&text) << value;
    *os << text.toStdString();
}

QT_END_NAMESPACE
