/*
 * Finds the QtWebEngine and Chrome versions by searching the library file for a text that names
 * both, without loading the library. find_rodata() follows the ELF section headers to .rodata, and
 * find_versions() scans those bytes for the first match. Header reads go through Reader, which
 * turns a range outside the file into a ParseError. The parse_webenginecore() without a parameter
 * locates the library itself and turns an Error into an empty result; the other two entry points
 * let it through.
 */
#include "utils/elf.h"

#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QtEndian>

#include <cctype>
#include <limits>

namespace tarn::elf {

namespace elf_detail {

// Reads little-endian fields of a file with bounds checks.
class Reader
{
public:
    // The size is taken once, so the device must already be open and must not change in size
    // meanwhile. It must also outlive the reader, which keeps only a reference.
    explicit Reader(QIODevice &file) : m_file(file), m_size(file.size()) {}

    qint64 size() const { return m_size; }

    QByteArray read(qint64 offset, qint64 length)
    {
        // Compares length with m_size - offset instead of adding the two, as a sum of values from
        // the file could overflow. The test of offset before it keeps the difference from going
        // negative. Reading 0 bytes at the very end is allowed.
        if (offset < 0 || length < 0 || offset > m_size || length > m_size - offset)
            throw ParseError(QStringLiteral("Reading %1 bytes at %2 beyond the end of the file (%3 bytes)")
                                 .arg(length)
                                 .arg(offset)
                                 .arg(m_size));
        if (!m_file.seek(offset))
            throw ParseError(QStringLiteral("Seek to %1 failed: %2").arg(offset).arg(m_file.errorString()));
        if (length == 0)
            return QByteArray();
        const QByteArray data = m_file.read(length);
        if (data.size() != length)
            throw ParseError(QStringLiteral("Short read at %1").arg(offset));
        return data;
    }

    // width must be 2, 4 or 8, as the default branch decodes 8 bytes.
    quint64 unsigned_at(qint64 offset, int width)
    {
        const QByteArray data = read(offset, width);
        const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
        switch (width) {
        case 2:
            return qFromLittleEndian<quint16>(bytes);
        case 4:
            return qFromLittleEndian<quint32>(bytes);
        default:
            return qFromLittleEndian<quint64>(bytes);
        }
    }

    // A NUL-terminated name starting at `offset`.
    QByteArray name_at(qint64 offset)
    {
        QByteArray name;
        for (;;) {
            // Fetches up to 64 bytes a round, fewer near the end of the file, so a name of 70
            // bytes takes two rounds. At the end of the file the chunk is empty, which ends the
            // loop with an error.
            const QByteArray chunk = read(offset + name.size(), qMin<qint64>(64, m_size - offset - name.size()));
            const int end = chunk.indexOf('\0');
            if (end >= 0)
                return name + chunk.left(end);
            name += chunk;
            if (chunk.isEmpty())
                throw ParseError(QStringLiteral("Unterminated section name at %1").arg(offset));
        }
    }

private:
    QIODevice &m_file;
    qint64 m_size;
};

struct Section
{
    qint64 offset;
    qint64 size;
};

// Where the .rodata section is.
Section find_rodata(Reader &reader)
{
    const QByteArray ident = reader.read(0, 16);
    // The literal is split because E is a hex digit and would otherwise become part of the escape
    // before it.
    if (!ident.startsWith("\x7f" "ELF"))
        throw ParseError(QStringLiteral("Invalid magic %1").arg(QString::fromLatin1(ident.left(4).toHex())));
    const int klass = uchar(ident.at(4));
    if (klass != 1 && klass != 2)
        throw ParseError(QStringLiteral("Invalid bitness %1").arg(klass));
    if (uchar(ident.at(5)) != 1)
        throw ParseError(QStringLiteral("Big endian is unsupported"));
    if (uchar(ident.at(6)) != 1)
        throw ParseError(QStringLiteral("Only version 1 is supported, not %1").arg(uchar(ident.at(6))));
    const bool is64 = klass == 2;

    // Header fields: section header table offset, entry size, count and the
    // index of the section name table.
    const qint64 shoff = qint64(reader.unsigned_at(is64 ? 0x28 : 0x20, is64 ? 8 : 4));
    const qint64 shentsize = qint64(reader.unsigned_at(is64 ? 0x3A : 0x2E, 2));
    const qint64 shnum = qint64(reader.unsigned_at(is64 ? 0x3C : 0x30, 2));
    const qint64 shstrndx = qint64(reader.unsigned_at(is64 ? 0x3E : 0x32, 2));
    // The smallest entry that holds the fields read below: the 64-bit size field ends at 0x20 + 8
    // = 0x28, the 32-bit one at 0x14 + 4 = 0x18.
    if (shentsize < (is64 ? 0x28 : 0x18))
        throw ParseError(QStringLiteral("Invalid section header size %1").arg(shentsize));

    const auto section = [&](qint64 index) {
        const qint64 base = shoff + index * shentsize;
        return Section{qint64(reader.unsigned_at(base + (is64 ? 0x18 : 0x10), is64 ? 8 : 4)),
                       qint64(reader.unsigned_at(base + (is64 ? 0x20 : 0x14), is64 ? 8 : 4))};
    };
    // Also covers a header with shnum 0, for which no index is valid.
    if (shstrndx >= shnum)
        throw ParseError(QStringLiteral("Invalid section name table index %1").arg(shstrndx));
    const Section names = section(shstrndx);
    for (qint64 i = 0; i < shnum; ++i) {
        const qint64 name_offset = qint64(reader.unsigned_at(shoff + i * shentsize, 4));
        if (name_offset >= names.size)
            throw ParseError(QStringLiteral("Invalid section name offset %1").arg(name_offset));
        if (reader.name_at(names.offset + name_offset) == ".rodata") {
            const Section rodata = section(i);
            reader.read(rodata.offset, 0);  // bounds check of the start
            // The start is known to lie within the file by now, so the difference cannot be
            // negative.
            if (rodata.size > reader.size() - rodata.offset)
                throw ParseError(QStringLiteral(".rodata section beyond the end of the file"));
            return rodata;
        }
    }
    throw ParseError(QStringLiteral("No .rodata section found"));
}

// A run of digits and dots at `pos`; its end.
int version_end(const QByteArray &data, int pos)
{
    // The cast is needed because std::isdigit is undefined for negative char values, which bytes
    // from 0x80 on can be.
    while (pos < data.size() && (std::isdigit(uchar(data.at(pos))) || data.at(pos) == '.'))
        ++pos;
    return pos;
}

Versions find_versions(const QByteArray &data)
{
    static const QByteArray prefix = "QtWebEngine/";
    static const QByteArray middle = " Chrome/";
    // For "QtWebEngine/1.2 Chrome/3.4.5" found at 0, start is 12, end 15, chrome_start 23 and
    // chrome_end 28, giving 1.2 and 3.4.5. A prefix without a version or without the Chrome part
    // is passed over, and the search resumes one byte further.
    for (int at = data.indexOf(prefix); at >= 0; at = data.indexOf(prefix, at + 1)) {
        const int start = at + prefix.size();
        const int end = version_end(data, start);
        if (end == start || data.mid(end, middle.size()) != middle)
            continue;
        const int chrome_start = end + middle.size();
        const int chrome_end = version_end(data, chrome_start);
        if (chrome_end == chrome_start)
            continue;
        // fromLatin1 copies the text, so the result stays valid after the caller unmaps the data.
        return Versions{QString::fromLatin1(data.mid(start, end - start)),
                        QString::fromLatin1(data.mid(chrome_start, chrome_end - chrome_start))};
    }
    throw ParseError(QStringLiteral("No match in .rodata"));
}

}  // namespace elf_detail

Versions parse_webenginecore_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    elf_detail::Reader reader(file);
    const elf_detail::Section rodata = elf_detail::find_rodata(reader);
    // The size is cast to int for the QByteArray below, which would cut a larger value short.
    if (rodata.size > std::numeric_limits<int>::max())
        throw ParseError(QStringLiteral(".rodata section too large"));
    // QFile::map aligns the offset to the page size itself.
    if (uchar *mapped = file.map(rodata.offset, rodata.size)) {
        // Shares the mapped bytes without copying, so data must not be read after unmap(). The
        // search therefore finishes first, and the catch branch unmaps before passing the error
        // on. If mapping fails, the section is read into memory instead.
        const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), int(rodata.size));
        try {
            Versions versions = elf_detail::find_versions(data);
            file.unmap(mapped);
            return versions;
        } catch (...) {
            file.unmap(mapped);
            throw;
        }
    }
    return elf_detail::find_versions(reader.read(rodata.offset, rodata.size));
}

Versions parse_webenginecore(QIODevice &device)
{
    elf_detail::Reader reader(device);
    const elf_detail::Section rodata = elf_detail::find_rodata(reader);
    return elf_detail::find_versions(reader.read(rodata.offset, rodata.size));
}

std::optional<QString> webenginecore_path()
{
    const QString dir = QFile::exists(QStringLiteral("/.flatpak-info"))
                            ? QStringLiteral("/app/lib")
                            : QLibraryInfo::location(QLibraryInfo::LibrariesPath);
    QStringList candidates =
        QDir(dir).entryList({QStringLiteral("libQt5WebEngineCore.so*")}, QDir::Files, QDir::Name);
    if (candidates.isEmpty()) {
        TLOG_DEBUG(log::misc(), QStringLiteral("No QtWebEngine .so found in %1").arg(dir));
        return std::nullopt;
    }
    // The names are sorted and the last is taken. A name that extends another sorts behind it, so
    // one ending in ".so.1" is preferred to a plain ".so".
    return QDir(dir).filePath(candidates.last());
}

std::optional<Versions> parse_webenginecore()
{
    const std::optional<QString> path = webenginecore_path();
    if (!path)
        return std::nullopt;
    try {
        return parse_webenginecore_file(*path);
    } catch (const Error &e) {
        TLOG_DEBUG(log::misc(), QStringLiteral("Failed to parse ELF: %1").arg(e.text()));
        return std::nullopt;
    }
}

}  // namespace tarn::elf
