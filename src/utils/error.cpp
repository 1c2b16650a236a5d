/*
 * Routes errors that nothing caught to one process-wide handler slot; while the slot is empty they
 * are logged as critical and the process aborts.
 */
#include "utils/error.h"

#include "utils/log.h"

#include <cstdlib>

namespace tarn {

UnexpectedErrorHandler &unexpected_error_handler()
{
    static UnexpectedErrorHandler handler;
    return handler;
}

void handle_unexpected_error(const QString &where, const std::exception &error) noexcept
{
    const UnexpectedErrorHandler &handler = unexpected_error_handler();
    try {
        if (handler) {
            handler(where, error);
            return;
        }
        TLOG_CRITICAL(log::misc(), QStringLiteral("Uncaught exception in %1: %2")
                                       .arg(where, QString::fromLocal8Bit(error.what())));
    } catch (...) {
    }
    // Also reached when the logging itself threw, so the abort cannot be skipped.
    if (!handler)
        std::abort();
}

}  // namespace tarn
