// The desktop around the window, as a user meets it under Xvfb: the program's native GTK dialogs answered with
// the keyboard (xdotool), its X windows looked up and hidden, and a tray host stand-in whose menu clicks reach
// the program over the session bus as a panel's do.
'use strict';

const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');

const FIND_LIMIT_S = 120;

function run(command, args) {
    return new Promise((resolve, reject) => {
        execFile(command, args, { encoding: 'utf8' }, (error, stdout, stderr) => {
            if (error) {
                reject(new Error(`${command} ${args.join(' ')}: ${error.message} ${stderr}`));
            } else {
                resolve(stdout.trim());
            }
        });
    });
}

// The X window of a visible toplevel whose title matches `title` (a regular expression), waited for.
async function findWindow(title, { pid } = {}) {
    const deadline = Date.now() + FIND_LIMIT_S * 1000;
    for (;;) {
        const left = Math.max(1, Math.ceil((deadline - Date.now()) / 1000));
        const args = ['-s', 'KILL', String(left), 'xdotool', 'search', '--sync', '--onlyvisible'];
        if (pid !== undefined) {
            args.push('--pid', String(pid));
        }
        args.push('--name', title);
        try {
            const found = await run('timeout', args);
            return found.split('\n').pop();
        } catch (error) {
            // xdotool gives up on an X error when a window it reads goes away during the search, as a starting
            // program's passing windows do: look again until the time is up.
            if (Date.now() >= deadline) {
                throw error;
            }
        }
    }
}

async function focusAndType(window, steps) {
    await run('xdotool', ['windowfocus', '--sync', window]);
    for (const step of steps) {
        await run('xdotool', step);
    }
}

async function exists(window) {
    try {
        await run('xwininfo', ['-id', window]);
        return true;
    } catch {
        return false;
    }
}

async function closes(window, limitMs) {
    const end = Date.now() + limitMs;
    while (await exists(window)) {
        if (Date.now() > end) {
            return false;
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return true;
}

// Answers the GTK folder chooser titled `title` with `folder`, typed into its location field as a user who knows
// the path does (the chooser opens on the working folder: run_e2e.sh sets the private desktop's startup mode). The field appears as the first key is taken, and keys typed while it appears are lost; so when
// the dialog stays open, the field's text is selected and typed again.
async function chooseFolder(title, folder) {
    const dialog = await findWindow(`^${title}$`);
    for (let attempt = 0; attempt < 5; attempt += 1) {
        await focusAndType(dialog, [
            ['key', '--clearmodifiers', attempt === 0 ? 'ctrl+l' : 'ctrl+a'],
            ['type', '--delay', '10', folder],
            // Delete drops the completion the field may have added (a trailing "/" would open the folder).
            ['key', 'Delete', 'Return'],
        ]);
        if (await closes(dialog, 5000)) {
            return;
        }
    }
    throw new Error(`the folder chooser "${title}" did not take ${folder}`);
}

// Answers the GTK Yes/No message box titled `title` with its Yes button's mnemonic.
async function answerYes(title) {
    const dialog = await findWindow(`^${title}$`);
    for (let attempt = 0; attempt < 5; attempt += 1) {
        await focusAndType(dialog, [['key', '--clearmodifiers', 'alt+y']]);
        if (await closes(dialog, 5000)) {
            return;
        }
    }
    throw new Error(`the question "${title}" did not take Yes`);
}

async function isViewable(window) {
    const info = await run('xwininfo', ['-id', window]);
    return /Map State: IsViewable/.test(info);
}

function unmap(window) {
    return run('xdotool', ['windowunmap', '--sync', window]);
}

// The tray host stand-in (tests/support/tray_host): resolves once it owns the watcher name.
function startTrayHost(binary, { env, logDir }) {
    const stderr = fs.openSync(path.join(logDir, 'tray-host.stderr.log'), 'w');
    const child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', stderr] });
    fs.closeSync(stderr);
    const lines = readline.createInterface({ input: child.stdout });
    const waiting = [];
    lines.on('line', (line) => waiting.shift()?.(line));
    const nextLine = () => new Promise((resolve) => waiting.push(resolve));
    const ask = async (command) => {
        const answer = nextLine();
        child.stdin.write(`${command}\n`);
        return answer;
    };
    return nextLine().then((first) => {
        if (first !== 'ready') {
            throw new Error(`the tray host stand-in said "${first}" instead of ready`);
        }
        return {
            items: async () => {
                const answer = await ask('items');
                return answer === 'none' ? [] : answer.split(' ');
            },
            // Clicks the entry labelled `label` in the last registered item's menu.
            async click(label) {
                const answer = await ask(`click ${label}`);
                if (!answer.startsWith('clicked ')) {
                    throw new Error(`the tray menu entry "${label}" was not clicked: ${answer}`);
                }
            },
            stop() {
                child.stdin.end();
                return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
            },
        };
    });
}

module.exports = { answerYes, chooseFolder, findWindow, isViewable, run, startTrayHost, unmap };
