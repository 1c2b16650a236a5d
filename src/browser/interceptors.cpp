/*
 * Keeps one process-wide list of interceptors and hands the same mutable request to each in turn,
 * so a later one sees what earlier ones changed.
 */
#include "browser/interceptors.h"

#include <QVector>

namespace tarn::interceptors {

namespace interceptors_detail {

QVector<Interceptor> &registry()
{
    // Built on first use, so registering works during static initialization.
    static QVector<Interceptor> interceptors;
    return interceptors;
}

}  // namespace interceptors_detail

void Request::redirect(const QUrl &, bool)
{
    throw RedirectException(QStringLiteral("Request improperly initialized."));
}

void register_interceptor(Interceptor interceptor)
{
    interceptors_detail::registry().append(std::move(interceptor));
}

void run_interceptors(Request &request)
{
    for (const Interceptor &interceptor : interceptors_detail::registry())
        interceptor(request);
}

}  // namespace tarn::interceptors
