// A small web server on 127.0.0.1 for pages that the app frames or opens: serves the files of
// tests/fixtures/pages and records every request it gets.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { top } from './harness.mjs';

const pagesDir = path.join(top, 'tests/fixtures/pages');
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.json': 'application/json' };

/** Starts the server; answers { origin, requests, close() }. */
export async function serveFixtures() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname + url.search);
    const file = path.join(pagesDir, path.normalize(url.pathname).replace(/^([/\\])+/, ''));
    if (!file.startsWith(pagesDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}
