// Caret browsing: a text caret on the page's (non-editable) text, moved
// with the keyboard, and a selection grown with it.
//
// The caret is the focus of the document's selection. The selection is in
// one of three states:
//   "none"    no selection, moves move the caret
//   "normal"  moves extend the selection character-wise
//   "line"    moves extend the selection, which always covers whole lines
//             (the anchor at the start or end of its line, the focus at
//             the other end of its line)
// The engine paints no caret in non-editable text, so a thin element of
// our own marks the focus; it is positioned absolutely (no layout change)
// and carries the attribute data-tarnwick-caret.
//
//   setFlags(flags)          platform flags; "windows": words move like
//                            on Windows (a forward word step ends at the
//                            start of the next word)
//   setInitialCursor()       keeps an existing selection (state "normal",
//                            returns true), else puts the caret at the
//                            first text in the viewport (state "none",
//                            returns false)
//   disableCaret()           removes the caret and the selection
//   moveDown(count), moveUp(count)             by lines
//   moveRight(count), moveLeft(count)          by characters
//   moveToEndOfWord(count), moveToNextWord(count), moveToPreviousWord(count)
//   moveToStartOfNextBlock(count), moveToStartOfPrevBlock(count),
//   moveToEndOfNextBlock(count), moveToEndOfPrevBlock(count)
//                            blocks are paragraphs as the engine's
//                            editing sees them: a line break ends one too
//   moveToStartOfLine(), moveToEndOfLine(),
//   moveToStartOfDocument(), moveToEndOfDocument()
//   toggleSelection(line)    switches to "line" (line true) or "normal",
//                            or back to "none" when that state is already
//                            on (the selection collapses to its focus);
//                            returns the new state
//   dropSelection()          collapses the selection to its focus, the
//                            state stays
//   reverseSelection()       swaps anchor and focus
//   getSelection()           the selected text
// Functions without a result return undefined.

window._tarnwick.caret = (function() {
    "use strict";

    const funcs = {};

    const CARET_ATTRIBUTE = "data-tarnwick-caret";

    let flags = [];
    let state = "none";
    // In "line" state: whether the anchor is before the focus.
    let line_forward = true;
    let caret_elem = null;

    function selection() {
        return window.getSelection();
    }

    // ---------------------------------------------------------- positions

    // -1, 0 or 1 as the position (a_node, a_offset) is before, at or after
    // (b_node, b_offset).
    function compare_points(a_node, a_offset, b_node, b_offset) {
        if (a_node === b_node) {
            return Math.sign(a_offset - b_offset);
        }
        const range = document.createRange();
        range.setStart(a_node, a_offset);
        return -range.comparePoint(b_node, b_offset);
    }

    function anchor_before_focus(sel) {
        return compare_points(sel.anchorNode, sel.anchorOffset,
                              sel.focusNode, sel.focusOffset) <= 0;
    }

    function same_focus(sel, node, offset) {
        return sel.focusNode === node && sel.focusOffset === offset;
    }

    // The viewport rectangle of a collapsed position, or null.
    function point_rect(node, offset) {
        const range = document.createRange();
        try {
            range.setStart(node, offset);
        } catch (err) {
            return null;
        }
        range.collapse(true);
        const rects = range.getClientRects();
        if (rects.length > 0) {
            return rects[rects.length - 1];
        }
        // A position between elements: the element after it, else the one
        // holding it.
        let elem = null;
        if (node.nodeType === Node.ELEMENT_NODE) {
            elem = node.childNodes[offset] || node;
        } else {
            elem = node.parentElement;
        }
        while (elem && elem.nodeType !== Node.ELEMENT_NODE) {
            elem = elem.nextElementSibling || elem.parentElement;
        }
        if (!elem) {
            return null;
        }
        const rect = elem.getBoundingClientRect();
        return {left: rect.left, top: rect.top, bottom: rect.bottom,
                right: rect.left, height: rect.height, width: 0};
    }

    // ---------------------------------------------------------- caret element

    function remove_caret_elem() {
        if (caret_elem) {
            caret_elem.remove();
            caret_elem = null;
        }
    }

    function caret_color(node) {
        const elem = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
        if (!elem) {
            return "black";
        }
        return window.getComputedStyle(elem).color || "black";
    }

    function update_caret() {
        const sel = selection();
        if (!sel || sel.rangeCount === 0 || !sel.focusNode) {
            remove_caret_elem();
            return;
        }
        const rect = point_rect(sel.focusNode, sel.focusOffset);
        if (!rect) {
            remove_caret_elem();
            return;
        }
        const root = document.documentElement;
        if (!root) {
            return;
        }
        if (!caret_elem || !caret_elem.isConnected) {
            caret_elem = document.createElement("div");
            caret_elem.setAttribute(CARET_ATTRIBUTE, "");
            caret_elem.setAttribute("aria-hidden", "true");
            root.appendChild(caret_elem);
        }
        const height = Math.max(rect.height, 10);
        caret_elem.style.cssText = [
            "all: initial",
            "position: absolute",
            "display: block",
            "pointer-events: none",
            "user-select: none",
            "z-index: 2147483647",
            "margin: 0",
            "padding: 0",
            "border: none",
            "width: 2px",
            "height: " + height + "px",
            "left: " + (rect.left + window.scrollX - 1) + "px",
            "top: " + (rect.top + window.scrollY) + "px",
            "background-color: " + caret_color(sel.focusNode),
        ].map(rule => rule + " !important").join("; ");
    }

    // Scrolls the page so that the focus of the selection is visible.
    function scroll_to_focus() {
        const sel = selection();
        if (!sel || !sel.focusNode) {
            return;
        }
        const rect = point_rect(sel.focusNode, sel.focusOffset);
        if (!rect) {
            return;
        }
        const margin = 20;
        let dx = 0;
        let dy = 0;
        if (rect.top < 0) {
            dy = rect.top - margin;
        } else if (rect.bottom > window.innerHeight) {
            dy = rect.bottom - window.innerHeight + margin;
        }
        if (rect.left < 0) {
            dx = rect.left - margin;
        } else if (rect.right > window.innerWidth) {
            dx = rect.right - window.innerWidth + margin;
        }
        if (dx !== 0 || dy !== 0) {
            window.scrollBy(dx, dy);
        }
    }

    // ---------------------------------------------------------- initial position

    // The first text node with visible text in the viewport, with the
    // offset of its first non-space character; null when there is none.
    function first_visible_text() {
        const body = document.body || document.documentElement;
        if (!body) {
            return null;
        }
        const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
        const range = document.createRange();
        let fallback = null;
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const offset = node.data.search(/\S/);
            if (offset < 0) {
                continue;
            }
            range.selectNodeContents(node);
            const rects = range.getClientRects();
            if (rects.length === 0) {
                continue;
            }
            const found = {node, offset};
            if (!fallback) {
                fallback = found;
            }
            for (const r of rects) {
                if (r.bottom > 0 && r.top < window.innerHeight &&
                    r.right > 0 && r.left < window.innerWidth) {
                    return found;
                }
            }
        }
        return fallback;
    }

    function place_initial_caret() {
        const sel = selection();
        const found = first_visible_text();
        if (found) {
            sel.collapse(found.node, found.offset);
        } else if (document.body) {
            sel.collapse(document.body, 0);
        } else if (document.documentElement) {
            sel.collapse(document.documentElement, 0);
        }
    }

    function ensure_selection() {
        const sel = selection();
        if (sel && sel.rangeCount === 0) {
            place_initial_caret();
        }
        return sel;
    }

    // ---------------------------------------------------------- lines

    // The position where a move by `granularity` in `direction` from
    // (node, offset) ends, without touching the selection afterwards.
    function boundary_of(node, offset, direction) {
        const sel = selection();
        sel.collapse(node, offset);
        sel.modify("move", direction, "lineboundary");
        return {node: sel.focusNode, offset: sel.focusOffset};
    }

    // Grows the selection to whole lines: the anchor to the start (or end,
    // for a backward selection) of its line, the focus to the other end of
    // its line. The anchor is recomputed only when the direction changed
    // or `fresh` is set; otherwise it already sits at its line's boundary.
    function expand_to_lines(fresh) {
        const sel = selection();
        if (!sel || sel.rangeCount === 0) {
            return;
        }
        const forward = anchor_before_focus(sel);
        if (fresh || forward !== line_forward) {
            const focus_node = sel.focusNode;
            const focus_offset = sel.focusOffset;
            const anchor = boundary_of(sel.anchorNode, sel.anchorOffset,
                                       forward ? "backward" : "forward");
            sel.setBaseAndExtent(anchor.node, anchor.offset, focus_node, focus_offset);
            line_forward = forward;
        }
        sel.modify("extend", forward ? "forward" : "backward", "lineboundary");
    }

    // ---------------------------------------------------------- moving

    function alter() {
        return state === "none" ? "move" : "extend";
    }

    function times(count) {
        const n = Number(count);
        return Number.isFinite(n) && n >= 1 ? Math.floor(n) : 1;
    }

    // Runs `step` (a function of the selection) count times, then keeps
    // lines whole, redraws the caret and scrolls it into view.
    function move(count, step) {
        const sel = ensure_selection();
        if (!sel) {
            return;
        }
        const n = times(count);
        const was_collapsed = sel.isCollapsed;
        for (let i = 0; i < n; i++) {
            step(sel);
        }
        if (state === "line") {
            // After dropSelection the anchor is no longer at a line boundary.
            expand_to_lines(was_collapsed);
        }
        scroll_to_focus();
        update_caret();
    }

    function modify(direction, granularity) {
        return (sel) => sel.modify(alter(), direction, granularity);
    }

    // Moves by `granularity`; when the focus did not move, moves once by
    // `granularity_else` and then once more by `granularity`.
    function boundary_step(direction, granularity, granularity_else) {
        return (sel) => {
            const node = sel.focusNode;
            const offset = sel.focusOffset;
            sel.modify(alter(), direction, granularity);
            if (same_focus(sel, node, offset)) {
                sel.modify(alter(), direction, granularity_else);
                sel.modify(alter(), direction, granularity);
            }
        };
    }

    function windows() {
        return flags.includes("windows");
    }

    funcs.setFlags = (list) => {
        flags = Array.isArray(list) ? list.slice() : [];
    };

    funcs.setInitialCursor = () => {
        const sel = selection();
        if (!sel) {
            return null;
        }
        if (sel.rangeCount > 0 && !sel.isCollapsed) {
            state = "normal";
            update_caret();
            return true;
        }
        state = "none";
        place_initial_caret();
        scroll_to_focus();
        update_caret();
        return false;
    };

    funcs.disableCaret = () => {
        remove_caret_elem();
        state = "none";
        const sel = selection();
        if (sel) {
            sel.removeAllRanges();
        }
    };

    funcs.moveDown = (count) => move(count, modify("forward", "line"));
    funcs.moveUp = (count) => move(count, modify("backward", "line"));
    funcs.moveRight = (count) => move(count, modify("forward", "character"));
    funcs.moveLeft = (count) => move(count, modify("backward", "character"));

    funcs.moveToEndOfWord = (count) => move(count, (sel) => {
        if (windows()) {
            // A word step ends at the start of the next word there: step
            // past the caret's character, to the next word's start and back
            // over the separator.
            sel.modify(alter(), "forward", "character");
            sel.modify(alter(), "forward", "word");
            sel.modify(alter(), "backward", "character");
            return;
        }
        sel.modify(alter(), "forward", "word");
    });

    funcs.moveToNextWord = (count) => move(count, (sel) => {
        if (windows()) {
            sel.modify(alter(), "forward", "word");
            return;
        }
        // Word steps end at word ends: go to the end of the next word and
        // back to its start; at the last word stay at its end.
        sel.modify(alter(), "forward", "word");
        const node = sel.focusNode;
        const offset = sel.focusOffset;
        sel.modify(alter(), "forward", "word");
        if (!same_focus(sel, node, offset)) {
            sel.modify(alter(), "backward", "word");
        }
    });

    funcs.moveToPreviousWord = (count) => move(count, modify("backward", "word"));

    funcs.moveToStartOfNextBlock = (count) => move(count, (sel) => {
        sel.modify(alter(), "forward", "paragraphboundary");
        sel.modify(alter(), "forward", "character");
    });

    funcs.moveToEndOfPrevBlock = (count) => move(count, (sel) => {
        sel.modify(alter(), "backward", "paragraphboundary");
        sel.modify(alter(), "backward", "character");
    });

    funcs.moveToEndOfNextBlock = (count) =>
        move(count, boundary_step("forward", "paragraphboundary", "character"));

    funcs.moveToStartOfPrevBlock = (count) =>
        move(count, boundary_step("backward", "paragraphboundary", "character"));

    funcs.moveToStartOfLine = () => move(1, modify("backward", "lineboundary"));
    funcs.moveToEndOfLine = () => move(1, modify("forward", "lineboundary"));
    funcs.moveToStartOfDocument = () => move(1, modify("backward", "documentboundary"));
    funcs.moveToEndOfDocument = () => move(1, modify("forward", "documentboundary"));

    // ---------------------------------------------------------- selection

    funcs.toggleSelection = (line) => {
        const sel = ensure_selection();
        if (!sel) {
            return null;
        }
        const requested = line ? "line" : "normal";
        if (state === requested) {
            state = "none";
            if (sel.focusNode) {
                sel.collapse(sel.focusNode, sel.focusOffset);
            }
        } else {
            state = requested;
            if (state === "line") {
                expand_to_lines(true);
            }
        }
        update_caret();
        return state;
    };

    funcs.dropSelection = () => {
        const sel = selection();
        if (sel && sel.focusNode) {
            sel.collapse(sel.focusNode, sel.focusOffset);
        }
        update_caret();
    };

    funcs.reverseSelection = () => {
        const sel = selection();
        if (!sel || !sel.focusNode) {
            return;
        }
        sel.setBaseAndExtent(sel.focusNode, sel.focusOffset, sel.anchorNode, sel.anchorOffset);
        line_forward = anchor_before_focus(sel);
        scroll_to_focus();
        update_caret();
    };

    funcs.getSelection = () => {
        const sel = selection();
        return sel ? sel.toString() : "";
    };

    return funcs;
})();
