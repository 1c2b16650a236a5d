// tarnwick page modules: {{ name }}
//
// Runs the module sources below in their own function scope. Each module
// adds itself to window._tarnwick, which exists in every frame this runs in.
(function() {
    "use strict";

    if (!window._tarnwick) {
        window._tarnwick = {};
    }

    try {
{{ code }}
    } catch (err) {
        console.error("tarnwick: setting up the modules \"{{ name }}\" failed: " + err);
    }
})();
