// Scrolling of the page by percentages and by pages.
//
//   to_perc(x, y)     scrolls to x percent of the width and y percent of the
//                     height; an undefined (or null) value leaves its axis
//                     alone.
//   delta_page(x, y)  scrolls by x pages horizontally and y pages vertically;
//                     fractions are allowed, negative values go back.

window._tarnwick.scroll = (function() {
    "use strict";

    const funcs = {};

    // The element whose scroll size is the document's; null before the
    // document has a root element.
    function scrolling_element() {
        return document.scrollingElement || document.documentElement || document.body;
    }

    function clamp_perc(perc) {
        return Math.max(0, Math.min(100, perc));
    }

    function is_given(value) {
        return value !== undefined && value !== null;
    }

    funcs.to_perc = (x, y) => {
        const elem = scrolling_element();
        if (!elem) {
            return;
        }
        let x_px = window.scrollX;
        let y_px = window.scrollY;
        if (is_given(x)) {
            const max_x = Math.max(0, elem.scrollWidth - window.innerWidth);
            x_px = max_x * clamp_perc(x) / 100;
        }
        if (is_given(y)) {
            const max_y = Math.max(0, elem.scrollHeight - window.innerHeight);
            y_px = max_y * clamp_perc(y) / 100;
        }
        window.scroll(x_px, y_px);
    };

    funcs.delta_page = (x, y) => {
        window.scrollBy(x * window.innerWidth, y * window.innerHeight);
    };

    return funcs;
})();
