// ==UserScript==
// @name         tarnwick quirk: Discord
// @include      https://discord.com/*
// @include      https://*.discord.com/*
// ==/UserScript==

// Discord recognises this browser as Chrome by its user agent and then
// expects the `window.chrome` object that Chrome always defines; without it
// voice, video and screen sharing fail to start. An empty object is enough.

(function() {
    "use strict";

    if (window.chrome === undefined) {
        Object.defineProperty(window, "chrome", {
            "value": {},
            "writable": true,
            "configurable": true,
            "enumerable": false,
        });
    }
})();
