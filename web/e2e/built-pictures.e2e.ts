import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { expect, test } from './shell-stub';

// Every picture the built pages name is in the build: a missing one would
// hide itself on screen and leave a gap no page test might happen to open.

function filesOf(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? filesOf(join(dir, e.name)) : [join(dir, e.name)]));
}

const PICTURE_REFERENCE = /["'`(]\.{0,2}\/((?:[\w-]+\/)*[\w.-]+\.(?:svg|png|jpe?g|webp|gif|ico))["'`)?#]/g;

test('every picture referenced by the built pages exists in the build', () => {
  const dist = process.env.ORVEK_E2E_DIST;
  if (!dist) throw new Error('ORVEK_E2E_DIST is not set: run the browser tests through playwright.config.ts');
  const referenced = new Map<string, string>();
  for (const file of filesOf(dist).filter((f) => /\.(html|js|css)$/.test(f))) {
    for (const m of readFileSync(file, 'utf8').matchAll(PICTURE_REFERENCE)) referenced.set(m[1], relative(dist, file));
  }
  // The brand pictures at least: a scan that finds nothing proves nothing.
  expect([...referenced.keys()]).toEqual(expect.arrayContaining(['orvek-logo.svg', 'orvek-eye.svg', 'orvek-eye-outer.svg', 'orvek-pupil.svg']));
  const missing = [...referenced].filter(([path, from]) => !existsSync(join(dist, path)) && !existsSync(join(dirname(join(dist, from)), path)));
  expect(missing.map(([path, from]) => `${path} (named in ${from})`)).toEqual([]);
});
