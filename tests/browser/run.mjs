// Runs browser test files under node's test runner, installing playwright-core
// first (npm ci) when this folder has no node_modules yet.
//   node run.mjs [file.test.mjs ...]   (default: every *.test.mjs here)
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const RUN_LIMIT_MS = 240_000;

if (!existsSync(join(here, 'node_modules', 'playwright-core'))) {
  const npm = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: here, stdio: 'inherit', timeout: 180_000 });
  if (npm.status !== 0) {
    console.error('browser tests: npm ci failed in ' + here);
    process.exit(1);
  }
}

const files = process.argv.length > 2
  ? process.argv.slice(2)
  : readdirSync(here).filter((name) => name.endsWith('.test.mjs')).sort();
const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], {
  cwd: here,
  stdio: 'inherit',
  timeout: RUN_LIMIT_MS,
  killSignal: 'SIGKILL',
});
if (run.error) console.error('browser tests: ' + run.error.message);
process.exit(run.status ?? 1);
