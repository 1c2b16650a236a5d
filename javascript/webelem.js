// Finding, describing and working on elements of the page.
//
// Elements reach the program serialised: a plain object with the keys
//   id                   a number given by this module; passing it back to
//                        the element functions below reaches the same
//                        element (the same element always gets the same id)
//   text                 textContent
//   value                the form value (string or number), only for
//                        elements that have one
//   tag_name             tagName
//   outer_xml            outerHTML
//   class_name           the class attribute, "" without one
//   rects                the client rectangles ({left, right, top, bottom,
//                        width, height}) in CSS pixels relative to the
//                        viewport of the top frame (offsets of same-origin
//                        frames added)
//   attributes           all attributes, name -> value
//   is_content_editable  isContentEditable
//   caret_position       selectionStart of text fields, else null
//
// Finding elements (same-origin frames are searched too, others skipped):
//   find_css(selector, only_visible)
//                        {success: true, result: [elements]} or, for an
//                        invalid selector, {success: false, error: text};
//                        only_visible keeps the elements with a rectangle
//                        of non-zero size that intersects the viewport and
//                        that are not hidden by "visibility"
//   find_id(id)          the element with that DOM id, or null
//   find_focused()       the focused element, or null when nothing (or just
//                        the body) has the focus
//   find_at_pos(x, y)    the element at that point of the viewport, or null
//   find_selected_focused_link()
//                        the link holding the start of the selection, else
//                        "focused" when a link has the focus, else null
//
// Element functions, the first argument is always the element's id. An id
// that this module did not give out, or whose element has been garbage
// collected, makes each of them throw Error("Element <id> not found").
//   set_attribute(id, name, value)
//   set_value(id, value)           sets .value and fires "input"
//   dispatch_event(id, name, bubbles, cancelable, composed)
//   insert_text(id, text)          focuses the element and inserts the text
//                                  at its caret, as typing would
//   remove_blank_target(id)        target="_blank" becomes "_top" on the
//                                  element and up to five ancestors
//   delete(id)                     removes the element from the document
//   move_cursor_to_end(id)         the text caret to the end of a text
//                                  field or content-editable element
//   focus(id)
//   click(id)                      click(), or a synthetic click event for
//                                  elements without click() (SVG)

window._tarnwick.webelem = (function() {
    "use strict";

    const funcs = {};

    // id -> element (through a WeakRef where the engine has them, so removed
    // elements can go away), and element -> id.
    const elements = [];
    const ids = new WeakMap();
    const weak = typeof WeakRef === "function";

    function register(elem) {
        let id = ids.get(elem);
        if (id === undefined) {
            id = elements.length;
            elements.push(weak ? new WeakRef(elem) : elem);
            ids.set(elem, id);
        }
        return id;
    }

    function lookup(id) {
        const entry = elements[id];
        const elem = entry && (weak ? entry.deref() : entry);
        if (!elem) {
            throw new Error("Element " + id + " not found");
        }
        return elem;
    }

    // ---------------------------------------------------------- frames

    // Where the content of the frame with this document begins in the
    // viewport of the top-most frame reachable from here: the sum of the
    // content-box origins of the frame elements above it.
    function frame_offset(doc) {
        let left = 0;
        let top = 0;
        let win = doc.defaultView;
        while (win) {
            let frame = null;
            try {
                frame = win.frameElement;
            } catch (err) {
                frame = null;
            }
            if (!frame) {
                break;
            }
            const origin = content_origin(frame);
            left += origin.left;
            top += origin.top;
            win = frame.ownerDocument.defaultView;
        }
        return {left, top};
    }

    // The top-left corner of a frame element's content box in the viewport
    // of the frame it is in.
    function content_origin(frame) {
        const rect = frame.getBoundingClientRect();
        const style = frame.ownerDocument.defaultView.getComputedStyle(frame);
        return {
            left: rect.left + frame.clientLeft + (parseFloat(style.paddingLeft) || 0),
            top: rect.top + frame.clientTop + (parseFloat(style.paddingTop) || 0),
        };
    }

    // The document of a frame element, or null when it is not reachable
    // (another origin, not loaded).
    function frame_document(frame) {
        try {
            return frame.contentDocument || null;
        } catch (err) {
            return null;
        }
    }

    function is_frame(elem) {
        const tag = elem.tagName;
        return tag === "IFRAME" || tag === "FRAME";
    }

    // The documents of the same-origin frames in doc, recursively, with
    // their frame offsets (relative to doc's own offset `offset`).
    function collect_documents(doc, offset, out) {
        out.push({doc, offset});
        for (const frame of doc.querySelectorAll("iframe, frame")) {
            const inner = frame_document(frame);
            if (!inner) {
                continue;
            }
            const origin = content_origin(frame);
            collect_documents(inner, {
                left: offset.left + origin.left,
                top: offset.top + origin.top,
            }, out);
        }
        return out;
    }

    // ---------------------------------------------------------- serialising

    // The rectangles of a getClientRects() list moved by the frame offset.
    function moved_rects(list, offset) {
        const rects = [];
        for (const r of list) {
            rects.push({
                left: r.left + offset.left,
                right: r.right + offset.left,
                top: r.top + offset.top,
                bottom: r.bottom + offset.top,
                width: r.width,
                height: r.height,
            });
        }
        return rects;
    }

    function caret_position(elem) {
        if (!("selectionStart" in elem)) {
            return null;
        }
        try {
            const pos = elem.selectionStart;
            return typeof pos === "number" ? pos : null;
        } catch (err) {
            // Inputs without a text selection (checkbox, ...) may throw.
            return null;
        }
    }

    // (getAttributeNames() is much faster than walking elem.attributes,
    // which makes an Attr node for each attribute.)
    function attributes_of(elem) {
        const attributes = {};
        for (const name of elem.getAttributeNames()) {
            if (name === "__proto__") {
                Object.defineProperty(attributes, name, {
                    value: elem.getAttribute(name), enumerable: true, writable: true,
                    configurable: true,
                });
            } else {
                attributes[name] = elem.getAttribute(name);
            }
        }
        return attributes;
    }

    // The element as the program sees it; `rects` are its client rectangles
    // already moved into the top frame's viewport.
    function serialize_with_rects(elem, rects) {
        const out = {
            id: register(elem),
            text: elem.textContent || "",
            tag_name: elem.tagName,
            outer_xml: elem.outerHTML || "",
            class_name: elem.getAttribute("class") || "",
            rects,
            attributes: attributes_of(elem),
            is_content_editable: Boolean(elem.isContentEditable),
            caret_position: caret_position(elem),
        };
        const value = elem.value;
        if (typeof value === "string" || (typeof value === "number" && isFinite(value))) {
            out.value = value;
        }
        return out;
    }

    function serialize(elem) {
        return serialize_with_rects(elem, moved_rects(elem.getClientRects(),
                                                      frame_offset(elem.ownerDocument)));
    }

    // ---------------------------------------------------------- visibility

    // The part of a document's viewport that is inside the top viewport, in
    // the document's own coordinates (`offset`: where its viewport begins in
    // the top one).
    function visible_area(doc, offset) {
        const win = doc.defaultView;
        return {
            left: Math.max(0, -offset.left),
            top: Math.max(0, -offset.top),
            right: Math.min(win ? win.innerWidth : Infinity, window.innerWidth - offset.left),
            bottom: Math.min(win ? win.innerHeight : Infinity, window.innerHeight - offset.top),
        };
    }

    // Whether one of the client rectangles (a getClientRects() list) has a
    // size and lies at least partly inside the area.
    function rects_visible(list, area) {
        for (let i = 0; i < list.length; i++) {
            const r = list[i];
            if (r.width > 0 && r.height > 0 && r.right > area.left && r.left < area.right &&
                r.bottom > area.top && r.top < area.bottom) {
                return true;
            }
        }
        return false;
    }

    function is_visible(elem, list, area) {
        if (!rects_visible(list, area)) {
            return false;
        }
        // display: none leaves no rectangles; visibility is inherited, so the
        // element's own computed value covers its ancestors.
        const style = elem.ownerDocument.defaultView.getComputedStyle(elem);
        return style.visibility !== "hidden" && style.visibility !== "collapse";
    }

    // ---------------------------------------------------------- finding

    funcs.find_css = (selector, only_visible) => {
        const documents = collect_documents(document, {left: 0, top: 0}, []);
        const result = [];
        for (const {doc, offset} of documents) {
            let found;
            try {
                found = doc.querySelectorAll(selector);
            } catch (err) {
                return {
                    success: false,
                    error: "Invalid CSS selector \"" + selector + "\": " + err.message,
                };
            }
            // One read of the rectangles per element, after one layout:
            // nothing here changes the document.
            const area = visible_area(doc, offset);
            for (const elem of found) {
                // The bounding box is the union of the client rectangles: an
                // element whose box misses the area has no rectangle in it,
                // and the box is much cheaper to get than the rectangle list.
                if (only_visible && !rects_visible([elem.getBoundingClientRect()], area)) {
                    continue;
                }
                const list = elem.getClientRects();
                if (only_visible && !is_visible(elem, list, area)) {
                    continue;
                }
                result.push(serialize_with_rects(elem, moved_rects(list, offset)));
            }
        }
        return {success: true, result};
    };

    funcs.find_id = (id) => {
        const elem = document.getElementById(id);
        return elem ? serialize(elem) : null;
    };

    // The focused element, inside same-origin frames; null for none.
    function focused_element() {
        let doc = document;
        let elem = doc.activeElement;
        while (elem && is_frame(elem)) {
            const inner = frame_document(elem);
            if (!inner) {
                break;
            }
            doc = inner;
            elem = doc.activeElement;
        }
        if (!elem || elem === doc.body || elem === doc.documentElement) {
            return null;
        }
        return elem;
    }

    funcs.find_focused = () => {
        const elem = focused_element();
        return elem ? serialize(elem) : null;
    };

    funcs.find_at_pos = (x, y) => {
        let doc = document;
        let elem = doc.elementFromPoint(x, y);
        while (elem && is_frame(elem)) {
            const inner = frame_document(elem);
            if (!inner) {
                break;
            }
            const origin = content_origin(elem);
            x -= origin.left;
            y -= origin.top;
            doc = inner;
            const inside = doc.elementFromPoint(x, y);
            if (!inside) {
                break;
            }
            elem = inside;
        }
        return elem ? serialize(elem) : null;
    };

    funcs.find_selected_focused_link = () => {
        const selection = window.getSelection();
        const node = selection ? selection.anchorNode : null;
        if (node) {
            const elem = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
            const link = elem ? elem.closest("a[href]") : null;
            if (link) {
                return serialize(link);
            }
        }
        const focused = focused_element();
        if (focused && focused.matches("a[href]")) {
            return "focused";
        }
        return null;
    };

    // ---------------------------------------------------------- element functions

    funcs.set_attribute = (id, name, value) => {
        lookup(id).setAttribute(name, value);
    };

    funcs.set_value = (id, value) => {
        const elem = lookup(id);
        elem.value = value;
        elem.dispatchEvent(new Event("input", {bubbles: true}));
    };

    funcs.dispatch_event = (id, name, bubbles, cancelable, composed) => {
        lookup(id).dispatchEvent(new Event(name, {
            bubbles: Boolean(bubbles),
            cancelable: Boolean(cancelable),
            composed: Boolean(composed),
        }));
    };

    funcs.insert_text = (id, text) => {
        const elem = lookup(id);
        elem.focus();
        elem.ownerDocument.execCommand("insertText", false, text);
    };

    funcs.remove_blank_target = (id) => {
        let elem = lookup(id);
        for (let level = 0; elem && level <= 5; level++) {
            if (elem.getAttribute && elem.getAttribute("target") === "_blank") {
                elem.setAttribute("target", "_top");
            }
            elem = elem.parentElement;
        }
    };

    funcs.delete = (id) => {
        lookup(id).remove();
    };

    funcs.move_cursor_to_end = (id) => {
        const elem = lookup(id);
        if ("setSelectionRange" in elem && typeof elem.value === "string") {
            const end = elem.value.length;
            try {
                elem.setSelectionRange(end, end);
                return;
            } catch (err) {
                // Input types without a text selection.
            }
        }
        if (elem.isContentEditable) {
            const doc = elem.ownerDocument;
            const range = doc.createRange();
            range.selectNodeContents(elem);
            range.collapse(false);
            const selection = doc.defaultView.getSelection();
            selection.removeAllRanges();
            selection.addRange(range);
        }
    };

    funcs.focus = (id) => {
        lookup(id).focus();
    };

    funcs.click = (id) => {
        const elem = lookup(id);
        if (typeof elem.click === "function") {
            elem.click();
            return;
        }
        elem.dispatchEvent(new MouseEvent("click", {
            bubbles: true,
            cancelable: true,
            composed: true,
            view: elem.ownerDocument.defaultView,
        }));
    };

    return funcs;
})();
