// The shell's two page scripts (BootTargetScript, AppInfoScript) in chromium,
// exactly as the shell writes them (QEL_PAGE_SCRIPTS: the qel-page-scripts
// tool). Every address is answered by a stand-in page, so no request leaves
// the browser.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './harness.mjs';

const TOOL = process.env.QEL_PAGE_SCRIPTS;

// What the page itself sees and tries, before and after its own scripts.
const STAND_IN_PAGE = `<!doctype html><title>stand-in</title><script>
  window.__seen = { boot: typeof window.__QEL_BOOT__, app: typeof window.__QEL_APP__ };
  window.__QEL_APP__ = { version: 'forged' };
  delete window.__QEL_APP__;
</script>`;

let scripts;
let browser;

function loadScripts(target) {
  if (!TOOL || !existsSync(TOOL)) {
    throw new Error(`qel-page-scripts not found (set QEL_PAGE_SCRIPTS): ${TOOL}`);
  }
  return JSON.parse(execFileSync(TOOL, [target], { encoding: 'utf8', timeout: 10_000 }));
}

before(async () => {
  // A staging target with a backslash in its query, which the URL parser
  // leaves as it is.
  const staging = loadScripts('https://placeholder.invalid/').hosts[1];
  scripts = loadScripts(`https://${staging}/inbox?x-vercel-protection-bypass=a+b&q=a\\b#top`);
  browser = await launchBrowser();
  await browser.context.route('**/*', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: STAND_IN_PAGE }),
  );
});

after(async () => {
  await browser?.close();
});

async function visit(url) {
  const page = await browser.context.newPage();
  await page.addInitScript(scripts.boot);
  await page.addInitScript(scripts.app);
  await page.goto(url);
  return page;
}

async function globals(url) {
  const page = await visit(url);
  const seen = await page.evaluate(() => ({
    ...window.__seen,
    appVersionAfter: window.__QEL_APP__?.version,
  }));
  await page.close();
  return seen;
}

describe('__QEL_BOOT__', () => {
  test('is defined only on the asset host over http without a port', async () => {
    const host = scripts.assetHost;
    const [prod, staging] = scripts.hosts;
    const cases = [
      [`http://${host}/index.html`, true],
      [`http://${host}/another/page?x#y`, true],
      [`https://${host}/index.html`, false],
      [`http://${host}:8080/index.html`, false],
      [`http://sub.${host}/index.html`, false],
      [`https://${prod}/inbox`, false],
      [`https://${staging}/inbox`, false],
      ['http://127.0.0.1/index.html', false],
    ];
    for (const [url, defined] of cases) {
      const seen = await globals(url);
      assert.equal(seen.boot, defined ? 'object' : 'undefined', url);
    }
  });

  test('holds the target text in a frozen object', async () => {
    const page = await visit(`http://${scripts.assetHost}/index.html`);
    const boot = await page.evaluate(() => ({
      keys: Object.keys(window.__QEL_BOOT__),
      target: window.__QEL_BOOT__.target,
      frozen: Object.isFrozen(window.__QEL_BOOT__),
      global: Object.getOwnPropertyDescriptor(window, '__QEL_BOOT__'),
    }));
    assert.deepEqual(boot.keys, ['target']);
    assert.equal(boot.target, scripts.target);
    assert.ok(boot.target.includes('q=a\\b#top'));
    assert.equal(boot.frozen, true);
    // A plain assignment: the global itself stays writable and configurable.
    assert.equal(boot.global.writable, true);
    assert.equal(boot.global.configurable, true);
    await page.close();
  });
});

describe('__QEL_APP__', () => {
  test('is defined only on https pages of the allowed hosts without a port', async () => {
    const [prod, staging] = scripts.hosts;
    const cases = [
      [`https://${prod}/inbox`, true],
      [`https://${prod}:443/inbox`, true],
      [`https://${staging}/any/path?q#f`, true],
      [`http://${prod}/inbox`, false],
      [`https://${prod}:8443/inbox`, false],
      [`https://sub.${prod}/inbox`, false],
      ['https://other.example/inbox', false],
      [`http://${scripts.assetHost}/index.html`, false],
    ];
    for (const [url, defined] of cases) {
      const seen = await globals(url);
      assert.equal(seen.app, defined ? 'object' : 'undefined', url);
      // The page's own attempts to forge and delete it change nothing.
      assert.equal(seen.appVersionAfter, defined ? scripts.version : undefined, url);
    }
  });

  test('is frozen, not writable, not enumerable and not deletable', async () => {
    const page = await visit(`https://${scripts.hosts[0]}/inbox`);
    const app = await page.evaluate(() => {
      const descriptor = Object.getOwnPropertyDescriptor(window, '__QEL_APP__');
      let strictAssignment = 'no error';
      try {
        (function () {
          'use strict';
          window.__QEL_APP__ = {};
        })();
      } catch (error) {
        strictAssignment = error.constructor.name;
      }
      let redefinition = 'no error';
      try {
        Object.defineProperty(window, '__QEL_APP__', { value: {} });
      } catch (error) {
        redefinition = error.constructor.name;
      }
      let memberWrite = 'no error';
      try {
        (function () {
          'use strict';
          window.__QEL_APP__.version = '9.9.9';
        })();
      } catch (error) {
        memberWrite = error.constructor.name;
      }
      return {
        value: { ...window.__QEL_APP__ },
        keys: Object.keys(window.__QEL_APP__),
        frozen: Object.isFrozen(window.__QEL_APP__),
        writable: descriptor.writable,
        enumerable: descriptor.enumerable,
        configurable: descriptor.configurable,
        deleted: delete window.__QEL_APP__,
        strictAssignment,
        redefinition,
        memberWrite,
        after: window.__QEL_APP__.version,
      };
    });
    assert.deepEqual(app.value, { version: scripts.version, platform: 'windows' });
    assert.deepEqual(app.keys, ['version', 'platform']);
    assert.equal(app.frozen, true);
    assert.equal(app.writable, false);
    assert.equal(app.enumerable, false);
    assert.equal(app.configurable, false);
    assert.equal(app.deleted, false);
    assert.equal(app.strictAssignment, 'TypeError');
    assert.equal(app.redefinition, 'TypeError');
    assert.equal(app.memberWrite, 'TypeError');
    assert.equal(app.after, scripts.version);
    await page.close();
  });
});
