/*
 * Captures the return addresses of the calling thread, has them turned into text and demangles the
 * C++ names in it. backtrace() puts the innermost frame first, so the output loop runs backwards.
 */
#include "utils/stacktrace.h"

#include <QStringList>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace tarn {

namespace stacktrace_detail {

// "binary(_ZN4tarn3fooEv+0x12) [0x...]" -> "binary(tarn::foo()+0x12) [0x...]"
QString demangle_frame(const char *frame)
{
    QString text = QString::fromLocal8Bit(frame);
    const int open = text.indexOf('(');
    const int plus = text.indexOf('+', open);
    if (open < 0 || plus < 0)
        return text;
    const QByteArray mangled = text.mid(open + 1, plus - open - 1).toLatin1();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), &std::free);
    // A plain C name such as "main" is not a mangled name, so demangling fails and the frame stays
    // as it was.
    if (status != 0 || !name)
        return text;
    return text.left(open + 1) + QString::fromLocal8Bit(name.get()) + text.mid(plus);
}

}  // namespace stacktrace_detail

QString current_stack(int skip)
{
    void *frames[128];
    const int count = ::backtrace(frames, 128);
    // The array and its strings share one allocation, so a single free() releases both.
    std::unique_ptr<char *, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                          &std::free);
    if (!symbols)
        return QString();
    QStringList lines;
    // Index 0 is current_stack() itself. With count 5 and skip 1, frames 4, 3 and 2 are listed.
    for (int i = count - 1; i >= 1 + skip; --i)
        lines << QStringLiteral("  ") + stacktrace_detail::demangle_frame(symbols.get()[i]);
    return lines.join('\n');
}

}  // namespace tarn
