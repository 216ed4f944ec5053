// Serves ui/ on loopback the way the program's asset scheme does: same look-up fallback, same policy header.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const UI_ROOT = path.resolve(__dirname, '..', '..', '..', 'ui');

const CONTENT_SECURITY_POLICY = [
    "default-src 'self'",
    "connect-src 'self' https://api.hoardline.example https://*.backblazeb2.com https://*.r2.cloudflarestorage.com",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self'",
    "img-src 'self' data:",
].join('; ');

const MIME_TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.png': 'image/png',
};

function regularFile(candidate) {
    if (candidate !== UI_ROOT && !candidate.startsWith(UI_ROOT + path.sep)) {
        return null;
    }
    try {
        return fs.statSync(candidate).isFile() ? candidate : null;
    } catch {
        return null;
    }
}

// P, then P.html, then P/index.html, then the page itself.
function lookUp(urlPath) {
    const relative = decodeURIComponent(urlPath).replace(/^\/+/, '');
    const base = path.resolve(UI_ROOT, relative);
    return (
        regularFile(base) ??
        regularFile(`${base}.html`) ??
        regularFile(path.join(base, 'index.html')) ??
        path.join(UI_ROOT, 'index.html')
    );
}

function startPageServer() {
    const server = http.createServer((request, response) => {
        let file;
        try {
            file = lookUp(new URL(request.url, 'http://localhost').pathname);
        } catch {
            response.writeHead(400).end();
            return;
        }
        const body = fs.readFileSync(file);
        response.writeHead(200, {
            'Content-Type': MIME_TYPES[path.extname(file)] ?? 'application/octet-stream',
            'Content-Security-Policy': CONTENT_SECURITY_POLICY,
            'Cache-Control': 'no-store',
        });
        response.end(body);
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            resolve({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
        });
    });
}

module.exports = { startPageServer, CONTENT_SECURITY_POLICY };
