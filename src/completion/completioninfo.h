#pragma once

// The completion functions: each command argument names one (its
// declaration's completion), and the completer calls it with the words
// typed after the command name and this context.

#include "completion/completionmodel.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarn {
namespace browsertab {
class AbstractTab;
}
namespace config {
class Config;
class KeyConfig;
}  // namespace config
}  // namespace tarn

namespace tarn::completion {

// What a completion function may look at.
struct CompletionInfo
{
    config::Config *config = nullptr;
    config::KeyConfig *keyconf = nullptr;
    int win_id = 0;
    QPointer<browsertab::AbstractTab> cur_tab;
};

// Builds the model for the words typed after the command name (flags left
// out); null clears the completion.
using CompletionFunction =
    std::function<CompletionModel *(const QStringList &args, const CompletionInfo &info)>;

// The function for the first word of a command line.
inline const QString &command_function_name()
{
    static const QString name = QStringLiteral("command");
    return name;
}

// Registers a function under the name commands declare.
void register_function(const QString &name, CompletionFunction function);
// The function registered as `name`, or an empty one.
CompletionFunction function(const QString &name);

// Registers a function while the program loads:
//   const FunctionRegistration url_function("url", [](...) { ... });
struct FunctionRegistration
{
    FunctionRegistration(const char *name, CompletionFunction function)
    {
        register_function(QString::fromLatin1(name), std::move(function));
    }
};

}  // namespace tarn::completion
