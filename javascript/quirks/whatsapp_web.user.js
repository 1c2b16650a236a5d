// ==UserScript==
// @name         tarnwick quirk: WhatsApp Web
// @include      https://web.whatsapp.com/*
// ==/UserScript==

// WhatsApp Web keeps its application in a service worker cache. An outdated
// cached copy may take this browser for an unsupported one and only show a
// notice asking for a browser update. When that notice is shown, drop the
// service workers and load the page once more, so a current copy is
// fetched. A session flag makes sure this happens only once per tab.

(function() {
    "use strict";

    const FLAG = "_tarnwick_whatsapp_reloaded";
    const NOTICE = /WhatsApp works with/i;

    if (!document.body || !NOTICE.test(document.body.innerText)) {
        return;
    }
    if (window.sessionStorage.getItem(FLAG) !== null) {
        return;
    }
    window.sessionStorage.setItem(FLAG, "1");

    if (!navigator.serviceWorker) {
        window.location.reload();
        return;
    }
    navigator.serviceWorker.getRegistrations()
        .then((registrations) => Promise.all(registrations.map((reg) => reg.unregister())))
        .finally(() => window.location.reload());
})();
