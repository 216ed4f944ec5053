// A throwaway MariaDB server for one page test file: its own data folder, 127.0.0.1 on a free port, a private
// socket, and a user with a random password owning a small schema. Stopped and removed by stop().
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { freePort } = require('./ports');

const CLIENT = '/usr/bin/mariadb';

function socketAccepts(socket) {
    return new Promise((resolve) => {
        const connection = net.connect(socket);
        connection.once('connect', () => {
            connection.destroy();
            resolve(true);
        });
        connection.once('error', () => resolve(false));
    });
}

async function startMariadb({ database = 'shop' } = {}) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hoardline-mariadb-'));
    const data = path.join(folder, 'data');
    const tmp = path.join(folder, 'tmp');
    fs.mkdirSync(tmp);
    const socket = path.join(folder, 'mysqld.sock');
    const user = os.userInfo().username;
    execFileSync('mariadb-install-db', [
        '--no-defaults',
        `--datadir=${data}`,
        `--tmpdir=${tmp}`,
        `--user=${user}`,
        '--auth-root-authentication-method=normal',
        '--skip-test-db',
    ], { stdio: 'ignore' });
    const port = await freePort();
    const log = fs.openSync(path.join(folder, 'mariadbd.out'), 'a');
    const server = spawn('mariadbd', [
        '--no-defaults',
        `--datadir=${data}`,
        `--tmpdir=${tmp}`,
        `--socket=${socket}`,
        `--port=${port}`,
        '--bind-address=127.0.0.1',
        '--skip-name-resolve',
        `--user=${user}`,
        `--pid-file=${path.join(folder, 'mysqld.pid')}`,
        `--log-error=${path.join(folder, 'error.log')}`,
    ], { stdio: ['ignore', log, log] });
    const ended = new Promise((resolve) => server.once('exit', resolve));
    const deadline = Date.now() + 60000;
    while (!(await socketAccepts(socket))) {
        if (server.exitCode !== null || Date.now() > deadline) {
            server.kill('SIGKILL');
            throw new Error(`mariadbd did not start: ${fs.readFileSync(path.join(folder, 'error.log'), 'utf8').slice(-2000)}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const password = crypto.randomBytes(12).toString('hex');
    const account = 'hoardline';
    // As root over the private socket: the password is passed on stdin with the statements, never on a command line.
    const asRoot = (sql) =>
        execFileSync(CLIENT, ['--no-defaults', `--socket=${socket}`, '-uroot', '--batch', '--skip-column-names'], {
            input: sql,
            encoding: 'utf8',
        });
    asRoot(
        [
            `CREATE USER '${account}'@'127.0.0.1' IDENTIFIED BY '${password}';`,
            `GRANT ALL PRIVILEGES ON *.* TO '${account}'@'127.0.0.1';`,
            `CREATE DATABASE \`${database}\`;`,
            `CREATE TABLE \`${database}\`.customers (id INT PRIMARY KEY, name VARCHAR(64));`,
            `INSERT INTO \`${database}\`.customers VALUES (1, 'Ada'), (2, 'Grace');`,
        ].join('\n'),
    );
    return {
        port,
        user: account,
        password,
        database,
        connectionUrl: `mysql://${account}@127.0.0.1:${port}`,
        query: (sql) => asRoot(`USE \`${database}\`;\n${sql}`).trim(),
        async stop() {
            if (server.exitCode === null) {
                server.kill('SIGTERM');
                await ended;
            }
            fs.closeSync(log);
            fs.rmSync(folder, { recursive: true, force: true });
        },
    };
}

module.exports = { startMariadb };
