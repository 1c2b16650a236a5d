/*
 * Checks two services offered to extensions: request interceptors, which run in the order they
 * were registered and may block a request, and temporary downloads, which report an error when no
 * download manager exists.
 */
#include "api/downloads.h"
#include "api/interceptor.h"

#include <gtest/gtest.h>

namespace tarn::test_api {

TEST(ExtensionApiInterceptors, RunInOrderAndBlock)
{
    QStringList seen;
    api::interceptor::register_interceptor([&](api::interceptor::Request &request) {
        seen << "first " + request.request_url.toString();
    });
    // Blocks images only, so the two requests below take different branches of the same chain.
    api::interceptor::register_interceptor([&](api::interceptor::Request &request) {
        seen << "second";
        if (request.resource_type == api::interceptor::ResourceType::image)
            request.block();
    });
    api::interceptor::Request image(QUrl("https://page.example/"), QUrl("https://ads.example/x.png"),
                                    api::interceptor::ResourceType::image);
    interceptors::run_interceptors(image);
    EXPECT_EQ(seen, (QStringList{"first https://ads.example/x.png", "second"}));
    EXPECT_TRUE(image.is_blocked);

    // Built without a first-party URL or a resource type, so the image test above does not match
    // and the request passes.
    api::interceptor::Request script(std::nullopt, QUrl("https://x.example/a.js"));
    interceptors::run_interceptors(script);
    EXPECT_FALSE(script.is_blocked);
    try {
        script.redirect(QUrl("https://y.example/"));
        ADD_FAILURE() << "redirected";
    } catch (const api::interceptor::RedirectException &e) {
        EXPECT_EQ(e.text(), "Request improperly initialized.");
    }
}

TEST(ExtensionApiDownloads, WithoutADownloadManagerNothingIsFetched)
{
    try {
        // The call is expected to throw. Deleting the result only matters if it returns, as the
        // caller then owns the download.
        delete api::downloads::download_temp(QUrl("https://lists.example/hosts.txt"));
        ADD_FAILURE() << "downloaded";
    } catch (const Error &e) {
        EXPECT_EQ(e.text(),
                  "Can't download https://lists.example/hosts.txt: there is no download manager yet");
    }
    // Constructing the object needs no manager: it takes its label from the host alone and starts
    // as not successful.
    const api::downloads::TempDownload download(QUrl("https://lists.example/hosts.txt"));
    EXPECT_EQ(download.fileobj.objectName(), "temporary: lists.example");
    EXPECT_FALSE(download.successful);
}

}  // namespace tarn::test_api
