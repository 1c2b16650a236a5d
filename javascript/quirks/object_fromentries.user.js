// ==UserScript==
// @name         tarnwick quirk: Object.fromEntries
// ==/UserScript==

// Object.fromEntries for engines that lack it: an object made from an
// iterable of [key, value] entries; later entries win.

(function() {
    "use strict";

    if (Object.fromEntries) {
        return;
    }

    Object.defineProperty(Object, "fromEntries", {
        "value": function fromEntries(entries) {
            const result = {};
            for (const entry of entries) {
                if (Object(entry) !== entry) {
                    throw new TypeError("Iterator value " + entry + " is not an entry object");
                }
                Object.defineProperty(result, entry[0], {
                    "value": entry[1],
                    "writable": true,
                    "configurable": true,
                    "enumerable": true,
                });
            }
            return result;
        },
        "writable": true,
        "configurable": true,
        "enumerable": false,
    });
})();
