// ==UserScript==
// @name         tarnwick quirk: String.prototype.replaceAll
// ==/UserScript==

// String.prototype.replaceAll for engines that lack it: every occurrence of
// a string, or every match of a global regular expression, is replaced.
// Replacement patterns ("$&", ...) and replacement functions work as with
// String.prototype.replace.

(function() {
    "use strict";

    if (String.prototype.replaceAll) {
        return;
    }

    function escape_regexp(text) {
        return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    }

    Object.defineProperty(String.prototype, "replaceAll", {
        "value": function replaceAll(search, replacement) {
            if (search instanceof RegExp) {
                if (!search.global) {
                    throw new TypeError("replaceAll must be called with a global RegExp");
                }
                return this.replace(search, replacement);
            }
            const pattern = new RegExp(escape_regexp(String(search)), "g");
            return this.replace(pattern, replacement);
        },
        "writable": true,
        "configurable": true,
        "enumerable": false,
    });
})();
