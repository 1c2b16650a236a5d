// The user stylesheet of the page.
//
//   set_css(css)  applies the CSS text to the document, replacing the text
//                 an earlier call set; an empty text removes the stylesheet.
//
// Runs at document creation, when the document may not have a root element
// yet; the style element is then added as soon as the root appears.

window._tarnwick.stylesheet = (function() {
    "use strict";

    const funcs = {};
    const STYLE_ID = "_tarnwick_user_stylesheet";

    let css_text = "";
    let style_elem = null;
    let root_observer = null;

    function parent_node() {
        return document.head || document.documentElement;
    }

    // Puts the style element at the end of the head (or the root element),
    // so that it comes after the page's own stylesheets where possible.
    function attach() {
        const parent = parent_node();
        if (!parent) {
            return false;
        }
        if (!style_elem) {
            style_elem = document.createElementNS("http://www.w3.org/1999/xhtml", "style");
            style_elem.id = STYLE_ID;
        }
        style_elem.textContent = css_text;
        if (style_elem.parentNode !== parent || style_elem.nextSibling !== null) {
            parent.appendChild(style_elem);
        }
        return true;
    }

    function detach() {
        if (style_elem && style_elem.parentNode) {
            style_elem.parentNode.removeChild(style_elem);
        }
    }

    function wait_for_root() {
        if (root_observer) {
            return;
        }
        root_observer = new MutationObserver(() => {
            if (document.documentElement) {
                root_observer.disconnect();
                root_observer = null;
                update();
            }
        });
        root_observer.observe(document, {"childList": true});
    }

    function update() {
        if (css_text === "") {
            detach();
        } else if (!attach()) {
            wait_for_root();
        }
    }

    funcs.set_css = (css) => {
        css_text = css;
        update();
    };

    // The parser creates the head after the root element; move the style
    // element behind the page's own styles once the document is parsed.
    document.addEventListener("DOMContentLoaded", update);

    return funcs;
})();
