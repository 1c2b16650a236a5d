#pragma once

// Reading the versions of QtWebEngine and its Chromium out of the
// QtWebEngine core library, without starting the engine: the library's
// read-only data holds the engine's user agent template
// ("QtWebEngine/5.15.13 Chrome/87.0.4280.144").
//
// Only what is needed is read: the ELF header, the section headers, the
// section name table and the .rodata section (memory-mapped when
// possible). Any offset or size beyond the end of the file is an error, so
// a damaged or truncated file never makes the reader read past its end.

#include "utils/error.h"

#include <QString>

class QIODevice;

#include <optional>

namespace tarn::elf {

class ParseError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("ParseError"); }
};

struct Versions
{
    QString webengine;
    QString chromium;
};

// The versions in the library at `path`. Throws ParseError (and FileError
// when the file cannot be opened).
Versions parse_webenginecore_file(const QString &path);

// The same for data that is not a file (read, not mapped).
Versions parse_webenginecore(QIODevice &device);

// The library of the running Qt ("/app/lib" inside a Flatpak sandbox, else
// Qt's library directory): the last libQt5WebEngineCore.so* in sorted
// order, or nothing.
std::optional<QString> webenginecore_path();

// The versions of the running Qt's library; nothing (logged at debug
// level) when there is no library or it cannot be read.
std::optional<Versions> parse_webenginecore();

}  // namespace tarn::elf
