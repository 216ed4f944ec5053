// A helper program of the page tests (the fake service, the test host): started in a process group of its own,
// announced by its first line on stdout, its output kept in log files, stopped by a signal.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const START_LIMIT_MS = 30000;
const STOP_LIMIT_MS = 30000;

function excerpt(file) {
    try {
        return fs.readFileSync(file, 'utf8').slice(-4000);
    } catch {
        return '';
    }
}

function exited(child) {
    return child.exitCode !== null || child.signalCode !== null;
}

function waitForExit(child, limitMs) {
    if (exited(child)) {
        return Promise.resolve(true);
    }
    return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), limitMs);
        child.once('exit', () => {
            clearTimeout(timer);
            resolve(true);
        });
    });
}

// Starts `command args` with exactly `env`; resolves once its first stdout line is there.
function startProgram(name, command, args, { env, logDir }) {
    fs.mkdirSync(logDir, { recursive: true });
    const stdoutLog = path.join(logDir, `${name}.stdout.log`);
    const stderrLog = path.join(logDir, `${name}.stderr.log`);
    const stderr = fs.openSync(stderrLog, 'w');
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', stderr], detached: true });
    fs.closeSync(stderr);
    const out = fs.createWriteStream(stdoutLog);
    let text = '';

    const program = {
        name,
        child,
        stderrLog,
        // Sends `signal` to `pid` (the program itself by default) and waits for the program to end; a program
        // that does not end is killed with its whole group. Resolves with how it ended.
        async stop({ pid = child.pid, signal = 'SIGTERM' } = {}) {
            if (!exited(child)) {
                try {
                    process.kill(pid, signal);
                } catch {
                    // Already gone.
                }
                if (!(await waitForExit(child, STOP_LIMIT_MS))) {
                    program.killGroup();
                    await waitForExit(child, STOP_LIMIT_MS);
                    return { code: null, signal: 'SIGKILL', log: excerpt(stderrLog) };
                }
            }
            return { code: child.exitCode, signal: child.signalCode, log: excerpt(stderrLog) };
        },
        killGroup() {
            try {
                process.kill(-child.pid, 'SIGKILL');
            } catch {
                // The group has no members left.
            }
        },
    };

    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
            program.killGroup();
            reject(new Error(`${name} printed no first line within ${START_LIMIT_MS} ms: ${excerpt(stderrLog)}`));
        }, START_LIMIT_MS);
        let announced = false;
        child.stdout.on('data', (chunk) => {
            out.write(chunk);
            if (announced) {
                return;
            }
            text += chunk.toString('utf8');
            const newline = text.indexOf('\n');
            if (newline >= 0) {
                announced = true;
                clearTimeout(timer);
                resolve({ ...program, firstLine: text.slice(0, newline) });
            }
        });
        child.once('error', (error) => {
            clearTimeout(timer);
            reject(new Error(`${name} could not start: ${error.message}`));
        });
        child.once('exit', (code, signal) => {
            if (!announced) {
                clearTimeout(timer);
                const how = signal ?? `exit ${code}`;
                reject(new Error(`${name} ended (${how}) before its first line: ${excerpt(stderrLog)}`));
            }
        });
    });
}

module.exports = { startProgram };
