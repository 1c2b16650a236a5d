#pragma once

// The configuration's error family. Every error a user can cause through the
// configuration derives from ConfigError; the text is what the user sees.
// More errors of the store, the files and the commands join this header.

#include "utils/error.h"

#include <QString>
#include <QVariant>

namespace tarn::configexc {

// A value as it is written inside error messages: a string (or a date) as it
// is, anything else in JSON-like flow notation (null, true, 12, 1.5, ["a", 1], {"k": "v"}),
// non-ASCII characters kept. Defined with the value texts of the types.
QString value_text(const QVariant &value);

// Base of all configuration errors.
class ConfigError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("ConfigError"); }
};

// A value that a value type refuses: "Invalid value '{value}' - {msg}".
class ValidationError : public ConfigError
{
public:
    ValidationError(const QVariant &value, const QString &msg)
        : ConfigError(QStringLiteral("Invalid value '%1' - %2").arg(value_text(value), msg)),
          m_value(value), m_msg(msg)
    {
    }

    QString type_name() const override { return QStringLiteral("ValidationError"); }

    // The refused value and the reason.
    const QVariant &value() const { return m_value; }
    const QString &msg() const { return m_msg; }

protected:
    // The same with a text of its own.
    ValidationError(const QString &text, const QVariant &value, const QString &msg)
        : ConfigError(text), m_value(value), m_msg(msg)
    {
    }

private:
    QVariant m_value;
    QString m_msg;
};

// Lists and maps in option values nest at most this many levels deep
// ([["a"]] nests two): far more than any option's type takes, and few enough
// that autoconfig.yml can hold every value that gets as far as the store.
constexpr int max_value_depth = 100;

// A value (its text, or its script's repr) with lists or maps nested deeper
// than max_value_depth: "Invalid value '{start}…' for {option} - nested
// deeper than 100 levels", without " for {option}" while the option is not
// known. Only the start of the value is shown: such values are long.
class NestingError : public ValidationError
{
public:
    explicit NestingError(const QString &value, const QString &option = QString());

    // The same error naming the option the value was for.
    NestingError for_option(const QString &option) const { return NestingError(value().toString(), option); }
    const QString &option() const { return m_option; }

private:
    QString m_option;
};

// A value type that cannot be built with the given parameters (a bound below
// 1, a maximum below the minimum, an empty set of valid values, an unknown or
// badly typed parameter, ...). The text is the bare reason; `parameter` names
// the parameter at fault when there is one.
class TypeParameterError : public ConfigError
{
public:
    explicit TypeParameterError(const QString &reason, const QString &parameter = QString())
        : ConfigError(reason), m_parameter(parameter)
    {
    }

    QString type_name() const override { return QStringLiteral("TypeParameterError"); }
    const QString &parameter() const { return m_parameter; }

private:
    QString m_parameter;
};

// A type description of the option catalogue that cannot be turned into a
// type, with the catalogue's messages:
//   "Invalid node for {option} while reading {what}: {node}"
//   "Did not find type {type} for {option}"
//   "Error while creating {type} with {node}: {reason}"
// `type` is the type name concerned (empty when the node has none) and
// `parameter` the parameter at fault (empty when none).
class TypeDescriptionError : public ConfigError
{
public:
    TypeDescriptionError(const QString &text, const QString &type, const QString &parameter = QString())
        : ConfigError(text), m_type(type), m_parameter(parameter)
    {
    }

    QString type_name() const override { return QStringLiteral("TypeDescriptionError"); }
    const QString &failed_type() const { return m_type; }
    const QString &parameter() const { return m_parameter; }

private:
    QString m_type;
    QString m_parameter;
};

}  // namespace tarn::configexc

namespace tarn::configexc {

// An unknown option name: "No option '{name}'" with " (this option was
// removed from tarnwick)" for a deleted option or " (this option was
// renamed to '{new}')" for a renamed one.
class NoOptionError : public ConfigError
{
public:
    NoOptionError(const QString &option, bool deleted = false, const QString &renamed = QString())
        : ConfigError(QStringLiteral("No option '%1'%2").arg(
              option, deleted ? QStringLiteral(" (this option was removed from tarnwick)")
                              : renamed.isEmpty()
                                    ? QString()
                                    : QStringLiteral(" (this option was renamed to '%1')").arg(renamed))),
          m_option(option)
    {
    }

    QString type_name() const override { return QStringLiteral("NoOptionError"); }
    const QString &option() const { return m_option; }

private:
    QString m_option;
};

// An option that the running backend does not offer.
class BackendError : public ConfigError
{
public:
    // "The {option} setting is not available with the {backend} backend!",
    // or with a condition "The {option} setting needs {condition} with the
    // {backend} backend!".
    BackendError(const QString &option, const QString &backend, const QString &condition = QString())
        : ConfigError(condition.isEmpty()
                          ? QStringLiteral("The %1 setting is not available with the %2 backend!")
                                .arg(option, backend)
                          : QStringLiteral("The %1 setting needs %2 with the %3 backend!")
                                .arg(option, condition, backend))
    {
    }

    QString type_name() const override { return QStringLiteral("BackendError"); }
};

// A pattern or URL given for an option without pattern support:
// "The {option} setting does not support URL patterns!".
class NoPatternError : public ConfigError
{
public:
    explicit NoPatternError(const QString &option)
        : ConfigError(QStringLiteral("The %1 setting does not support URL patterns!").arg(option)),
          m_option(option)
    {
    }

    QString type_name() const override { return QStringLiteral("NoPatternError"); }
    const QString &option() const { return m_option; }

private:
    QString m_option;
};

// Saving an option to autoconfig.yml that may only be set in config.py.
class NoAutoconfigError : public ConfigError
{
public:
    explicit NoAutoconfigError(const QString &option)
        : ConfigError(QStringLiteral("The %1 setting can only be set in config.py!").arg(option))
    {
    }

    QString type_name() const override { return QStringLiteral("NoAutoconfigError"); }
};

// A bad mode, an empty command or an unknown binding.
class KeybindingError : public ConfigError
{
public:
    using ConfigError::ConfigError;
    QString type_name() const override { return QStringLiteral("KeybindingError"); }
};

}  // namespace tarn::configexc
