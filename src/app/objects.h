#pragma once

#include "app/args.h"
#include "utils/usertypes.h"

#include <QSet>
#include <QString>

#include <optional>

namespace tarn::app {

class Application;

// Process-wide globals, each set once during start-up.
class Objects
{
public:
    // The selected backend; asking before it is set is a programming error
    // ("No backend set!").
    usertypes::Backend backend() const;
    void set_backend(usertypes::Backend backend) { m_backend = backend; }
    bool has_backend() const { return m_backend.has_value(); }

    QSet<QString> debug_flags;
    Args args;
    Application *qapp = nullptr;

private:
    std::optional<usertypes::Backend> m_backend;
};

Objects &objects();

// Whether --debug-flag named `flag`.
bool debug_flag(const QString &flag);

}  // namespace tarn::app
