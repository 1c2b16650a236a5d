#pragma once

// Reading and writing YAML 1.1 with libyaml, as plain data in QVariants:
//
//   null                      invalid QVariant()
//   true / false (yes, on...) bool
//   integers (0x.., 0o.., 0b.., 0.. octal, 1_000, 1:30 sexagesimal) qlonglong
//   floats (1.5, 1.0e+20, .inf, .nan) double
//   timestamps                QDate (date only) or QDateTime
//   !!binary                  QByteArray
//   other scalars             QString (quoted scalars always)
//   sequences                 QVariantList
//   mappings                  tarn::OrderedMap, in the order of the file
//
// Mapping keys are the keys' text as written ("1", "yes", "~"), so that no
// key changes on the way through the program.
//
// Collections nest at most yaml_max_depth deep, in both directions: a
// document with a deeper collection is refused at that collection's start,
// so that nothing deeper is ever built (code that walks plain data
// recursively relies on that), and a deeper value is refused by the writer.

#include "utils/error.h"
#include "utils/orderedmap.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

class QIODevice;

namespace tarn {

// A YAML document that cannot be read (or a value that cannot be written).
// The text names the problem and where libyaml found it.
class YamlError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("YAMLError"); }
};

// A YamlError for collections nested deeper than allowed.
class YamlNestingError : public YamlError
{
public:
    using YamlError::YamlError;
};

// How many collections may nest in each other in a document that is read or
// written: [[1]] nests two.
constexpr int yaml_max_depth = 200;

// Reads one YAML document as plain data (see above). Only the standard tags
// of plain data are accepted; other tags (such as !!python/object:...),
// more than one document, recursive aliases and aliases that expand to an
// unreasonable number of nodes throw YamlError; collections (also those
// an alias repeats) nested deeper than `max_depth` (at most yaml_max_depth)
// throw YamlNestingError. An empty document gives null. A load that takes
// unusually long is logged as a warning.
QVariant yaml_load(const QByteArray &data, int max_depth = yaml_max_depth);  // UTF-8, or UTF-16 with a BOM
QVariant yaml_load(const QString &text, int max_depth = yaml_max_depth);
QVariant yaml_load(const char *text, int max_depth = yaml_max_depth);  // UTF-8
QVariant yaml_load(QIODevice &device, int max_depth = yaml_max_depth);

// Writes `data` as a block-style YAML document in UTF-8 (non-ASCII characters
// as they are). OrderedMaps keep their order, QVariantMaps and QVariantHashes
// are sorted by key. Strings that would read back as something else ('yes',
// '123', '', 'null', '1.5') are quoted and floats are written so that they
// read back as floats (1.0, 1.0e+20, .inf), so a dump reads back as the same
// data, except for surrogates that are not part of a pair: UTF-8 has no form
// for them, they are written as U+FFFD. Data nested deeper than
// yaml_max_depth throws YamlNestingError; a value of another type is a
// programming error.
QString yaml_dump(const QVariant &data);
// The same into a device; a failed write throws FileError, and nothing is
// written when the data cannot be.
void yaml_dump(const QVariant &data, QIODevice &device);

// libyaml's version, as it reports it.
QString yaml_library_version();

namespace yaml_detail {

// Loads slower than this are logged: 2 s, or 10 s when the environment
// variable CI is set.
int slow_load_threshold_ms();

// The warning logged for a slow load of `elapsed_ms`.
QString slow_load_warning(qint64 elapsed_ms);

// At most this many nodes may be added to a document through aliases.
constexpr qint64 max_alias_nodes = 100000;

}  // namespace yaml_detail

}  // namespace tarn
