/*
 * Gives access to one shared Objects instance, built on first use; backend() throws until a
 * backend has been set.
 */
#include "app/objects.h"

#include "utils/error.h"

namespace tarn::app {

usertypes::Backend Objects::backend() const
{
    if (!m_backend)
        throw ProgrammingError(QStringLiteral("No backend set!"));
    return *m_backend;
}

Objects &objects()
{
    static Objects objects;
    return objects;
}

bool debug_flag(const QString &flag)
{
    return objects().debug_flags.contains(flag);
}

}  // namespace tarn::app
