// ==UserScript==
// @name         tarnwick quirk: Google Docs
// @include      https://docs.google.com/*
// ==/UserScript==

// Google Docs reads the user agent in its page scripts and declares
// browsers with unknown tokens unsupported, refusing to open documents for
// editing. Hide the "QtWebEngine/..." token from the page's scripts, so it
// sees the Chrome user agent the engine is built on.

(function() {
    "use strict";

    const TOKEN = /\s*QtWebEngine\/\S+/;

    function without_token(text) {
        return text.replace(TOKEN, "");
    }

    for (const name of ["userAgent", "appVersion"]) {
        const original = navigator[name];
        if (typeof original !== "string" || !TOKEN.test(original)) {
            continue;
        }
        Object.defineProperty(navigator, name, {
            "get": () => without_token(original),
            "configurable": true,
        });
    }
})();
