// ==UserScript==
// @name         tarnwick quirk: globalThis
// ==/UserScript==

// The globalThis property for engines that lack it.

(function() {
    "use strict";

    if (typeof globalThis !== "undefined") {
        return;
    }

    Object.defineProperty(window, "globalThis", {
        "value": window,
        "writable": true,
        "configurable": true,
        "enumerable": false,
    });
})();
