// The boot page (offline/ through the asset table) in chromium: the probe, the
// offline screen, retries and the hand-over.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { BOOT_PAGE_URL, bootTargetScript, launchBrowser, startAssetServer, startLoopbackServer } from './harness.mjs';

const CONNECTING_TITLE = 'QEL — 연결 중';
const OFFLINE_TITLE = 'QEL — 연결할 수 없습니다';
const PROBE_TIMEOUT_MS = 8000;

let assets;
let browser;

before(async () => {
  assets = await startAssetServer();
  browser = await launchBrowser({ assetPort: assets.port });
});

after(async () => {
  await browser?.close();
  await assets?.close();
});

// A stand-in remote application. `probe` decides how /icon.svg is answered:
// a status code, or 'hang' to never answer. Every request target is recorded.
async function remoteApp(probe) {
  const seen = [];
  const server = await startLoopbackServer((req, res) => {
    seen.push(req.url);
    if (req.url.startsWith('/icon.svg')) {
      if (probe === 'hang') return;
      res.writeHead(probe, { 'content-type': 'text/plain' });
      res.end('probe');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>remote</title>');
  });
  return { ...server, seen, probes: () => seen.filter((url) => url.startsWith('/icon.svg')) };
}

async function bootPage({ target, clock = false } = {}) {
  const page = await browser.context.newPage();
  if (clock) {
    // Page time stands still unless the test moves it.
    await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
    await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
  }
  if (target !== undefined) await page.addInitScript(bootTargetScript(target));
  return page;
}

async function waitFor(predicate, what, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function expectOfflineScreen(page) {
  await page.waitForFunction((title) => document.title === title, OFFLINE_TITLE);
  assert.equal(await page.textContent('#status'), 'QEL에 연결할 수 없습니다');
  assert.equal(await page.isVisible('#detail'), true);
  assert.equal(await page.isVisible('#retry'), true);
}

describe('boot page', () => {
  test('is served from the asset table with its policy', async () => {
    const page = await bootPage();
    const response = await page.goto(BOOT_PAGE_URL);
    const policy = response.headers()['content-security-policy'];
    assert.match(policy, /^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; /);
    // The script ran under that policy: its hash admitted it.
    await expectOfflineScreen(page);
    await page.close();
  });

  test('without a target shows the offline screen and sends nothing', async () => {
    const page = await bootPage();
    const sent = [];
    page.on('request', (request) => sent.push(request.url()));
    await page.goto(BOOT_PAGE_URL);
    await expectOfflineScreen(page);
    assert.deepEqual(
      sent.filter((url) => !url.startsWith('http://qel.localhost/')),
      [],
    );
    await page.close();
  });

  test('offline at start waits for the online event, then probes', async () => {
    const app = await remoteApp(404);
    const target = `${app.origin}/inbox`;
    const page = await bootPage({ target });
    // Go offline once the boot script has been fetched from the asset server,
    // before it runs.
    await page.route('http://qel.localhost/boot.js', async (route) => {
      const response = await route.fetch({ url: `http://127.0.0.1:${assets.port}/boot.js` });
      await browser.context.setOffline(true);
      await route.fulfill({ response });
    });
    await page.goto(BOOT_PAGE_URL);
    await expectOfflineScreen(page);
    assert.deepEqual(app.probes(), []);

    await browser.context.setOffline(false);
    await page.waitForURL(target);
    assert.deepEqual(app.probes(), ['/icon.svg']);
    await page.close();
    await app.close();
  });

  for (const status of [404, 401]) {
    test(`a target answering ${status} is handed over to`, async () => {
      const app = await remoteApp(status);
      const target = `${app.origin}/inbox`;
      const page = await bootPage({ target });
      await page.goto(BOOT_PAGE_URL);
      await page.waitForURL(target);
      assert.equal(await page.title(), 'remote');
      await page.close();
      await app.close();
    });
  }

  test('the probe carries no query; the hand-over keeps the whole target', async () => {
    const app = await remoteApp(200);
    const target = `${app.origin}/inbox/today?x-vercel-protection-bypass=s3&x-vercel-set-bypass-cookie=true#top`;
    const page = await bootPage({ target });
    await page.goto(BOOT_PAGE_URL);
    await page.waitForURL(target);
    assert.deepEqual(app.probes(), ['/icon.svg']);
    assert.equal(app.seen[1], '/inbox/today?x-vercel-protection-bypass=s3&x-vercel-set-bypass-cookie=true');
    assert.equal(page.url(), target);
    await page.close();
    await app.close();
  });

  test('a silent target shows the offline screen 8000 ms after the probe started', async () => {
    const app = await remoteApp('hang');
    const page = await bootPage({ target: `${app.origin}/inbox`, clock: true });
    await page.goto(BOOT_PAGE_URL);
    await waitFor(() => app.probes().length === 1, 'the probe');
    assert.equal(await page.title(), CONNECTING_TITLE);
    assert.equal(await page.textContent('#status'), 'QEL에 연결하는 중…');
    assert.equal(await page.isVisible('#retry'), false);

    await page.clock.runFor(PROBE_TIMEOUT_MS - 1);
    assert.equal(await page.title(), CONNECTING_TITLE);
    await page.clock.runFor(1);
    await expectOfflineScreen(page);
    await page.close();
    await app.close();
  });

  test('retry while a probe runs starts no second probe; retry when offline does', async () => {
    const app = await remoteApp('hang');
    const page = await bootPage({ target: `${app.origin}/inbox`, clock: true });
    await page.goto(BOOT_PAGE_URL);
    await waitFor(() => app.probes().length === 1, 'the probe');

    await page.evaluate(() => {
      document.getElementById('retry').click();
      window.dispatchEvent(new Event('online'));
    });
    await page.clock.runFor(1000);
    assert.equal(app.probes().length, 1);
    assert.equal(await page.title(), CONNECTING_TITLE);

    await page.clock.runFor(PROBE_TIMEOUT_MS);
    await expectOfflineScreen(page);
    await page.click('#retry');
    await waitFor(() => app.probes().length === 2, 'the second probe');
    assert.equal(await page.title(), CONNECTING_TITLE);
    assert.equal(await page.isVisible('#detail'), false);
    await page.close();
    await app.close();
  });

  test('the hand-over replaces the boot page in the history', async () => {
    const app = await remoteApp(200);
    const before = `${app.origin}/before`;
    const target = `${app.origin}/inbox`;
    const page = await bootPage({ target });
    await page.goto(before);
    await page.goto(BOOT_PAGE_URL);
    await page.waitForURL(target);

    const visited = [];
    page.on('framenavigated', (frame) => {
      if (frame === page.mainFrame()) visited.push(frame.url());
    });
    await page.goBack();
    assert.equal(page.url(), before);
    assert.equal(visited.includes(BOOT_PAGE_URL), false);
    await page.close();
    await app.close();
  });
});
