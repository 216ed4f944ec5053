// Small DOM helpers every page uses, and the one way a button shows that its command is running.
(function (root) {
    'use strict';

    function byId(id) {
        return document.getElementById(id);
    }

    function setHidden(element, hidden) {
        element.classList.toggle('hidden', hidden);
    }

    function showErrorLine(id, message) {
        const line = byId(id);
        line.textContent = message;
        setHidden(line, false);
    }

    function hideErrorLine(id) {
        const line = byId(id);
        line.textContent = '';
        setHidden(line, true);
    }

    function elementFrom(markup) {
        const template = document.createElement('template');
        template.innerHTML = markup.trim();
        return template.content.firstElementChild;
    }

    // A table row parses only inside a table.
    function rowFrom(markup) {
        return elementFrom(`<table><tbody>${markup}</tbody></table>`).querySelector('tr');
    }

    function fillSelect(select, options) {
        select.replaceChildren(
            ...options.map(({ value, label, disabled }) => {
                const option = document.createElement('option');
                option.value = value;
                option.textContent = label;
                option.disabled = Boolean(disabled);
                return option;
            }),
        );
    }

    // Runs task with the button disabled, so a second click cannot start it twice. The text goes to the
    // button's .btn-label when it has one; its .spinner shows while the task runs. busyText replaces the text
    // meanwhile and idleText is the text afterwards; either may be left out to keep the text as it is.
    async function whileBusy(button, task, { busyText, idleText } = {}) {
        const label = button.querySelector('.btn-label') ?? button;
        const spinner = button.querySelector('.spinner');
        button.disabled = true;
        button.setAttribute('aria-busy', 'true');
        if (busyText !== undefined) {
            label.textContent = busyText;
        }
        if (spinner) {
            setHidden(spinner, false);
        }
        try {
            return await task();
        } finally {
            button.disabled = false;
            button.removeAttribute('aria-busy');
            if (idleText !== undefined) {
                label.textContent = idleText;
            }
            if (spinner) {
                setHidden(spinner, true);
            }
        }
    }

    root.HoardlineDom = Object.freeze({
        byId,
        setHidden,
        showErrorLine,
        hideErrorLine,
        elementFrom,
        rowFrom,
        fillSelect,
        whileBusy,
    });
})(globalThis);
