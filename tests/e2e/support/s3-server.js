// The S3 test server (gofakes3, installed by scripts/install-tools) on 127.0.0.1 and a port of its own choosing,
// its objects in memory (its log in `logDir`); resolves once it prints the port it listens on.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { until } = require('./webdriver');

const PORT_LINE = /using port: (\d+)/;

async function startS3Server(binary, folder, logDir) {
    fs.mkdirSync(folder, { recursive: true });
    const logFile = path.join(logDir, 's3-server.log');
    const log = fs.openSync(logFile, 'w');
    const child = spawn(
        binary,
        ['-backend', 'memory', '-autobucket', '-quiet', '-host', '127.0.0.1:0'],
        { stdio: ['ignore', log, log] },
    );
    fs.closeSync(log);
    const gone = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal ?? `exit ${code}`)));
    const port = await Promise.race([
        until(() => PORT_LINE.exec(fs.readFileSync(logFile, 'utf8'))?.[1], 'the S3 server to print its port', 30000),
        gone.then((how) => Promise.reject(new Error(`the S3 server ended (${how}): ${fs.readFileSync(logFile, 'utf8')}`))),
    ]);
    const endpoint = `http://127.0.0.1:${port}`;
    return {
        endpoint,
        // The bytes of every object of every bucket, as the server lists them (it checks no signatures).
        async storedBytes() {
            let total = 0;
            const buckets = await (await fetch(`${endpoint}/`)).text();
            for (const [, bucket] of buckets.matchAll(/<Name>([^<]+)<\/Name>/g)) {
                const objects = await (await fetch(`${endpoint}/${bucket}?list-type=2`)).text();
                for (const [, size] of objects.matchAll(/<Size>(\d+)<\/Size>/g)) {
                    total += Number(size);
                }
            }
            return total;
        },
        async stop() {
            if (child.exitCode === null && child.signalCode === null) {
                child.kill('SIGTERM');
                await gone;
            }
        },
    };
}

module.exports = { startS3Server };
