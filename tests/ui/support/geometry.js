// Where elements are drawn, for tests of what fits the window and what covers what.
'use strict';

// The drawn box of each selector's first element, in CSS pixels of the viewport (null when absent).
function boxesOf(page, selectors) {
    return page.evaluate(
        (list) =>
            Object.fromEntries(
                list.map((selector) => {
                    const element = document.querySelector(selector);
                    if (!element) {
                        return [selector, null];
                    }
                    const { left, top, right, bottom } = element.getBoundingClientRect();
                    return [selector, { left, top, right, bottom }];
                }),
            ),
        selectors,
    );
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

const insideViewport = (box, { width, height }) =>
    box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height;

const WINDOW_SIZES = [
    { width: 900, height: 650 },
    { width: 700, height: 500 },
];

module.exports = { boxesOf, overlaps, insideViewport, WINDOW_SIZES };
