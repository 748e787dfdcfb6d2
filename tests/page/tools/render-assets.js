#!/usr/bin/env node
// Maintainer tool: draws the page's raster pictures (ui/assets/*.png) from the vector
// sources below with the system Chromium, then shrinks them to a palette with ImageMagick.
// Run it after changing a source: node tests/page/tools/render-assets.js
'use strict';

const { chromium } = require('playwright-core');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const ASSETS = path.resolve(__dirname, '../../../ui/assets');

// Each picture: file, drawn size (CSS px), pixel ratio of the file, colours kept. Flat
// colours keep the palette files small; a palette would band soft gradients.
const pictures = [
  {
    file: 'logo-4da062.png',
    width: 108,
    height: 82,
    ratio: 2,
    colors: 128,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" width="108" height="82" viewBox="0 0 108 82">
  <defs><linearGradient id="g" x1="8" y1="0" x2="100" y2="0" gradientUnits="userSpaceOnUse">
    <stop offset="0" stop-color="rgb(168,9,233)"/><stop offset="1" stop-color="rgb(64,99,255)"/></linearGradient></defs>
  <g fill="url(#g)">
    <circle cx="36" cy="44" r="20"/><circle cx="62" cy="34" r="26"/><circle cx="84" cy="50" r="17"/>
    <rect x="10" y="42" width="90" height="32" rx="16"/>
  </g>
  <path d="M48 66V30h11a11.5 11.5 0 0 1 0 23H48" fill="none" stroke="#fff" stroke-width="7"
    stroke-linecap="round" stroke-linejoin="round"/>
  <circle cx="59" cy="41.5" r="3.6" fill="#fff"/>
</svg>`,
  },
  {
    // Shown at 676 x 661; soft shapes keep well at half the pixels.
    file: 'image.png',
    width: 676,
    height: 661,
    ratio: 1,
    colors: 32,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" width="676" height="661" viewBox="0 0 676 661">
  <circle cx="320" cy="310" r="296" fill="#f7f5ff"/>
  <circle cx="300" cy="292" r="226" fill="#f1eeff"/>
  <circle cx="342" cy="417" r="118" fill="none" stroke="#dcd7ff" stroke-width="2"/>
  <circle cx="262" cy="380" r="44" fill="#e6e1ff"/>
  <circle cx="214" cy="520" r="20" fill="#ebe7ff"/>
  <circle cx="452" cy="352" r="11" fill="#ded8ff"/>
</svg>`,
  },
  {
    // Behind the information card (442 x 238), shown at 490 x 286.
    file: 'done-decor.png',
    width: 490,
    height: 286,
    ratio: 1,
    colors: 32,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" width="490" height="286" viewBox="0 0 490 286">
  <circle cx="440" cy="50" r="46" fill="#f1eeff"/>
  <rect x="414" y="18" width="52" height="52" rx="13" fill="#e2dcff" transform="rotate(18 440 44)"/>
  <circle cx="50" cy="236" r="46" fill="#f1eeff"/>
  <circle cx="36" cy="250" r="20" fill="#e2dcff"/>
  <g fill="#c3bfff">
    ${Array.from({ length: 16 }, (_, i) => `<circle cx="${8 + (i % 4) * 10}" cy="${8 + Math.floor(i / 4) * 10}" r="1.8"/>`).join('')}
  </g>
</svg>`,
  },
  {
    file: 'qr-placeholder.png',
    width: 158,
    height: 158,
    ratio: 1,
    colors: 16,
    svg: placeholderSvg(),
  },
];

// A faint QR-like pattern (fixed pseudo-random modules) with an empty middle.
function placeholderSvg() {
  const n = 25;
  const cell = 158 / n;
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const finder = (x, y) => x < 8 && y < 8;
  const cells = [];
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      if (finder(x, y) || finder(n - 1 - x, y) || finder(x, n - 1 - y)) continue;
      if (x > 8 && x < 16 && y > 8 && y < 16) continue;
      if (rnd() < 0.45) {
        cells.push(`<rect x="${(x * cell).toFixed(2)}" y="${(y * cell).toFixed(2)}" width="${cell.toFixed(2)}" height="${cell.toFixed(2)}"/>`);
      }
    }
  }
  const eye = (x, y) =>
    `<rect x="${x + cell / 2}" y="${y + cell / 2}" width="${cell * 6}" height="${cell * 6}" fill="none" stroke="#dcdbe8" stroke-width="${cell}"/>` +
    `<rect x="${x + cell * 2}" y="${y + cell * 2}" width="${cell * 3}" height="${cell * 3}" fill="#dcdbe8"/>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="158" height="158" viewBox="0 0 158 158">
  <rect width="158" height="158" fill="#fafafd"/>
  <g fill="#e7e6f0">${cells.join('')}</g>
  ${eye(0, 0)}${eye((n - 7) * cell, 0)}${eye(0, (n - 7) * cell)}
  <circle cx="79" cy="79" r="17" fill="#fff" stroke="#dcdbe8" stroke-width="2"/>
  <path d="M72 79h14M79 72v14" stroke="#c3bfff" stroke-width="3" stroke-linecap="round"/>
</svg>`;
}

async function main() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    for (const pic of pictures) {
      const page = await browser.newPage({
        viewport: { width: pic.width, height: pic.height },
        deviceScaleFactor: pic.ratio,
      });
      await page.setContent(`<html><body style="margin:0;background:transparent">${pic.svg}</body></html>`);
      const target = path.join(ASSETS, pic.file);
      await page.locator('svg').screenshot({ path: target, omitBackground: true });
      await page.close();
      execFileSync('/usr/bin/convert', [target, '-strip', '+dither', '-colors', String(pic.colors), target]);
      console.log('wrote', target);
    }
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
