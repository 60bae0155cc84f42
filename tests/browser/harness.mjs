// Reusable pieces for browser tests of QEL pages: the asset server (the
// compiled-in asset table behind the framework's local asset host, on a
// loopback port), Debian's chromium driven by playwright-core, and the shell's
// page scripts.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const ASSET_HOST = 'qel.localhost';
export const BOOT_PAGE_URL = `http://${ASSET_HOST}/index.html`;
export const CHROMIUM = process.env.QEL_CHROMIUM || '/usr/bin/chromium';

// Starts qel-asset-serve (path from QEL_ASSET_SERVE). Resolves to
// { port, requests, close } where `requests` collects "GET /path" texts.
export async function startAssetServer({ binary = process.env.QEL_ASSET_SERVE, maxSeconds = 300 } = {}) {
  if (!binary || !existsSync(binary)) {
    throw new Error(`qel-asset-serve not found (set QEL_ASSET_SERVE): ${binary}`);
  }
  const child = spawn(binary, ['--max-seconds', String(maxSeconds)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const requests = [];
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('qel-asset-serve did not start')), 10_000);
    child.once('exit', (code) => reject(new Error(`qel-asset-serve exited with ${code}`)));
    lines.on('line', (line) => {
      if (line.startsWith('PORT ')) {
        clearTimeout(timer);
        resolve(Number(line.slice(5)));
      } else if (line.startsWith('REQUEST ')) {
        requests.push(line.slice(8));
      }
    });
  });
  return {
    port,
    requests,
    async close() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end(); // the server ends when its input closes
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// A plain HTTP server on 127.0.0.1 for stand-in remote pages. `handler(req, res)`
// may leave a request unanswered; close() drops such requests.
export async function startLoopbackServer(handler) {
  const sockets = new Set();
  const server = createServer(handler);
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    origin: `http://127.0.0.1:${server.address().port}`,
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Launches chromium headless with a fresh profile; the asset host name maps
// to the asset server, so pages load as http://qel.localhost/... with no port.
// Resolves to { context, close }.
export async function launchBrowser({ assetPort, args = [] } = {}) {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`chromium not found at ${CHROMIUM} (apt-get install chromium)`);
  }
  const profile = mkdtempSync(join(tmpdir(), 'qel-browser-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    timeout: 30_000,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...(assetPort ? [`--host-resolver-rules=MAP ${ASSET_HOST} 127.0.0.1:${assetPort}`] : []),
      ...args,
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The JSON string form the shell writes into its page scripts.
export function jsonString(text) {
  let out = '"';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (ch === '\b') out += '\\b';
    else if (ch === '\t') out += '\\t';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\f') out += '\\f';
    else if (ch === '\r') out += '\\r';
    else if (code < 0x20) out += '\\u' + code.toString(16).padStart(4, '0');
    else out += ch;
  }
  return out + '"';
}

// The shell's BootTargetScript for `target`, piece by piece.
export function bootTargetScript(target, assetHost = ASSET_HOST) {
  return (
    "(() => { const bootUrl = new URL(location.href); if (bootUrl.protocol === '" +
    'http:' +
    "' && bootUrl.hostname === '" +
    assetHost +
    "' && !bootUrl.port && !bootUrl.username && !bootUrl.password) { window.__QEL_BOOT__ = Object.freeze({ target: " +
    jsonString(target) +
    ' }); } })();'
  );
}

// Runs `body({ assets, browser, context })` with a fresh asset server and
// browser, and always tears both down.
export async function withBootBrowser(body) {
  const assets = await startAssetServer();
  let browser;
  try {
    browser = await launchBrowser({ assetPort: assets.port });
    return await body({ assets, browser, context: browser.context });
  } finally {
    if (browser) await browser.close();
    await assets.close();
  }
}
