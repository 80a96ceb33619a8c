// Build step of the overlay page. The native overlay host and the widget load
// the page from the local bridge, which serves nothing but the page itself
// and its state, so the page must carry its script inline: the page's module
// is bundled on its own into one classic script and put in place of its
// script tag. The bridge's copy (CR LF line ends) is written beside it.

import { writeFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { build, type Plugin } from 'vite';

const PAGE = 'overlay.html';
export const BRIDGE_COPY = 'overlay.bridge.html';
const SCRIPT_TAG = '<script type="module" src="/src/overlay.ts"></script>';

/** The bridge's copy of the page: the same bytes with every line ending in CR LF. */
export function toBridgeCopy(page: string): string {
  return page.replace(/\r\n/g, '\n').replace(/\n/g, '\r\n');
}

/** The page with its module script replaced by `code` as one inline classic script. */
export function inlineOverlayScript(html: string, code: string): string {
  if (!html.includes(SCRIPT_TAG)) throw new Error(`${PAGE} has no ${SCRIPT_TAG}`);
  if (/<\/script/i.test(code)) throw new Error('the overlay script contains "</script"; it cannot be inlined');
  return html.replace(SCRIPT_TAG, () => `<script>\n${code.trimEnd()}\n</script>`);
}

async function bundleOverlayScript(root: string): Promise<string> {
  const output = await build({
    configFile: false,
    root,
    logLevel: 'warn',
    build: {
      write: false,
      minify: true,
      lib: { entry: resolve(root, 'src/overlay.ts'), formats: ['iife'], name: 'orvekOverlay' },
    },
  });
  const result = Array.isArray(output) ? output[0] : output;
  if (!result || !('output' in result)) throw new Error('the overlay script build gave no output');
  const chunks = result.output.filter((item) => item.type === 'chunk');
  if (chunks.length !== 1 || chunks[0]?.type !== 'chunk') throw new Error('the overlay script must bundle to one chunk');
  return chunks[0].code;
}

export function overlayPage(): Plugin {
  let root = '';
  let outDir = '';
  return {
    name: 'orvek-overlay-page',
    apply: 'build',
    configResolved(config) {
      root = config.root;
      outDir = resolve(config.root, config.build.outDir);
    },
    transformIndexHtml: {
      order: 'pre',
      async handler(html, context) {
        if (!context.filename.endsWith(PAGE)) return html;
        return inlineOverlayScript(html, await bundleOverlayScript(root));
      },
    },
    async writeBundle(options, bundle) {
      const page = bundle[PAGE];
      if (!page || page.type !== 'asset') {
        this.error(`${PAGE} is missing from the build`);
        return;
      }
      const text = typeof page.source === 'string' ? page.source : new TextDecoder().decode(page.source);
      await writeFile(resolve(options.dir ?? outDir, BRIDGE_COPY), toBridgeCopy(text));
    },
  };
}
