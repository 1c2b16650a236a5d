#pragma once

// Helpers shared by the value-type tests: types from catalogue descriptions,
// values from YAML text, and outcomes of conversions as comparable text.

#include "config/configexc.h"
#include "config/configtypes.h"
#include "utils/yaml.h"

#include <QDebug>
#include <QString>
#include <QVariant>

#include <string>

namespace tarn::test_configutil {

// A type from a YAML type description such as "{name: Int, minval: 0}".
inline configtypes::TypePtr make(const char *node)
{
    return configtypes::make_type(yaml_load(node), QStringLiteral("test.option"));
}

// A stored value from YAML text ("5", "[a, b]", "~", "''").
inline QVariant yaml(const char *text)
{
    return yaml_load(QString::fromUtf8(text));
}

// A value with its exact type, e.g. QVariant(int, 5).
inline std::string show(const QVariant &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text.toStdString();
}

// A conversion case: type description, input, expected outcome.
struct Case
{
    const char *type;
    const char *input;
    std::string expected;
};

inline std::string trace(const Case &c)
{
    return std::string(c.type) + " <- " + c.input;
}

inline std::string v(const QVariant &value)
{
    return show(value);
}

// The expected outcome of a refused conversion.
inline std::string err(const QString &text)
{
    return "error: " + text.toStdString();
}

// The result of `f` as show() text, or its ValidationError as err() text.
template <typename F>
std::string outcome(F f)
{
    try {
        return show(f());
    } catch (const configexc::ValidationError &error) {
        return err(error.text());
    }
}

// A list of strings as a stored/code value.
inline QVariant strings(const QStringList &items)
{
    QVariantList list;
    for (const QString &item : items)
        list.append(item);
    return list;
}

}  // namespace tarn::test_configutil
