// SPDX-License-Identifier: MIT
// Makes the page's two forms from its sources and the module:
//   node build_page.mjs MODULE.mjs OUT_FOLDER OUT_HTML
// OUT_FOLDER (dhtex-web/) holds the page, its scripts and the module, to be
// put on any static host; OUT_HTML is one file with everything inlined, which
// also works when opened from disk: its scripts load each other from blob:
// URLs made from inlined text, since such a page may load nothing else.
import {createHash} from 'node:crypto';
import {mkdirSync, readFileSync, renameSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [modulePath, outFolder, outHtml] = process.argv.slice(2);
if (!outHtml) {
  console.error('usage: node build_page.mjs MODULE.mjs OUT_FOLDER OUT_HTML');
  process.exit(2);
}

const source = (name) => readFileSync(join(here, name), 'utf8');
const moduleText = readFileSync(modulePath, 'utf8');
const template = source('index.html');
const css = source('page.css');

// Written beside the target and renamed over it, so that a build that stops
// halfway leaves the old file, never half of a new one.
function writeWhole(path, text) {
  const temporary = `${path}.part`;
  writeFileSync(temporary, text);
  renameSync(temporary, path);
}

const policy = (rules) => Object.entries(rules).map(([name, value]) => `${name} ${value}`).join('; ');
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

// The folder: the sources as they are.
const folderPolicy = policy({
  'default-src': "'none'",
  'script-src': "'self' 'wasm-unsafe-eval'",
  'worker-src': "'self'",
  'style-src': "'self'",
  'img-src': 'data: blob:',
  'connect-src': "'none'",
  'base-uri': "'none'",
  'form-action': "'none'",
});
mkdirSync(outFolder, {recursive: true});
writeWhole(join(outFolder, 'index.html'), template.replace('@CSP@', folderPolicy));
for (const name of ['page.css', 'page.js', 'common.js', 'zip.js']) {
  writeWhole(join(outFolder, name), source(name));
}
writeWhole(join(outFolder, 'dhtex.mjs'), moduleText);

// The single file: each script and the modules it imports become one text.
// The page's own scripts import each other only in single lines of the form
// `import {a, b} from './name.js';` at their top, which this joins by
// dropping those lines and the word `export`; anything else is refused here
// rather than left to fail in a browser.
function bundle(names) {
  let text = '';
  for (const name of names) {
    const lines = source(name).split('\n');
    for (const line of lines) {
      if (/^import\b/.test(line)) {
        if (!/^import \{[\w, ]+\} from '\.\/[\w.]+\.js';$/.test(line)) throw new Error(`${name}: cannot join "${line}"`);
        const from = line.match(/'\.\/([\w.]+)'/)[1];
        if (!names.slice(0, names.indexOf(name)).includes(from)) throw new Error(`${name}: ${from} must come before it`);
        continue;
      }
      if (/\bimport\.meta\b/.test(line) && name !== 'page.js') throw new Error(`${name}: import.meta is not joined`);
      text += line.replace(/^export (?=(const|function|class|async function|let) )/, '') + '\n';
    }
  }
  return text;
}
const scriptSafe = (text, what) => {
  if (/<\/script|<!--/i.test(text)) throw new Error(`${what} holds text that would end an inline script`);
  return text;
};
// Strings inside the inline script: JSON with every "<" escaped, so nothing in
// them can close the script element.
const inlineString = (text) => JSON.stringify(text).replace(/</g, '\\u003c');
// The workers are classic (a page opened from disk cannot start module
// workers), so their script is joined in both forms.
const workerText = bundle(['common.js', 'zip.js', 'worker.js']);
writeWhole(join(outFolder, 'worker.js'), workerText);
const pageScript = scriptSafe(
    `globalThis.dhtexInlined = {'dhtex.mjs': ${inlineString(moduleText)}, 'worker.js': ${inlineString(workerText)}};\n` +
        bundle(['common.js', 'zip.js', 'page.js']),
    'the page script');
scriptSafe(css, 'page.css');

const htmlPolicy = policy({
  'default-src': "'none'",
  'script-src': `${hash(pageScript)} blob: 'wasm-unsafe-eval'`,
  'worker-src': 'blob:',
  'style-src': hash(css),
  'img-src': 'data: blob:',
  'connect-src': "'none'",
  'base-uri': "'none'",
  'form-action': "'none'",
});
const html = template.replace('@CSP@', htmlPolicy)
                 .replace('<link rel="stylesheet" href="page.css">', () => `<style>${css}</style>`)
                 .replace('<script type="module" src="page.js"></script>',
                          () => `<script type="module">${pageScript}</script>`);
if (html.includes('src="page.js"') || html.includes('href="page.css"')) throw new Error('index.html changed shape');
writeWhole(outHtml, html);
