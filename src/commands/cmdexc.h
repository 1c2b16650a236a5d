#pragma once

#include "utils/error.h"

namespace tarn::commands {

// Base of every command error; command runners show them as error messages.
class CommandBaseError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("Error"); }
};

// No command was given, or the name is not registered.
class NoSuchCommandError : public CommandBaseError
{
public:
    using CommandBaseError::CommandBaseError;
    QString type_name() const override { return QStringLiteral("NoSuchCommandError"); }

    static NoSuchCommandError for_cmd(const QString &name)
    {
        return NoSuchCommandError(QStringLiteral("%1: no such command").arg(name));
    }
};

// An argument does not convert to its parameter's type or choices.
class ArgumentTypeError : public CommandBaseError
{
public:
    using CommandBaseError::CommandBaseError;
    QString type_name() const override { return QStringLiteral("ArgumentTypeError"); }
};

// The command may not run now (mode, backend).
class PrerequisitesError : public CommandBaseError
{
public:
    using CommandBaseError::CommandBaseError;
    QString type_name() const override { return QStringLiteral("PrerequisitesError"); }
};

// A handler reports failure; the text is the message.
class CommandError : public CommandBaseError
{
public:
    using CommandBaseError::CommandBaseError;
    QString type_name() const override { return QStringLiteral("CommandError"); }
};

}  // namespace tarn::commands
