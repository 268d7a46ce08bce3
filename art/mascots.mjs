#!/usr/bin/env node
// Draws the two personas of the AI chat, one SVG per mood, plus the logo and the app icon.
// Every mood is built from the same body with its own eyes, brows, mouth and extras, so the two
// characters stay recognisable and each mood differs in shapes that survive at 28 px (eyes and
// mouth are drawn thick, extras are large). Run `node art/mascots.mjs` after a change; the
// web bundle renders the committed SVGs to PNG.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

const INK = '#3b2a20';
const svg = (body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">\n${body}\n</svg>\n`;

// Eyes: each returns the marks for one eye centred at (x, y).
const eye = {
  open: (x, y, r = 5.2) =>
    `<ellipse cx="${x}" cy="${y}" rx="${r}" ry="${r * 1.15}" fill="${INK}"/>` +
    `<circle cx="${x + 1.6}" cy="${y - 2}" r="${r * 0.36}" fill="#fff"/>`,
  arcUp: (x, y) =>
    `<path d="M${x - 6} ${y + 2} Q${x} ${y - 6} ${x + 6} ${y + 2}" stroke="${INK}" stroke-width="3.4" fill="none" stroke-linecap="round"/>`,
  wink: (x, y) =>
    `<path d="M${x - 6} ${y - 3} L${x + 4} ${y + 1} L${x - 6} ${y + 4}" stroke="${INK}" stroke-width="3.2" fill="none" stroke-linecap="round" stroke-linejoin="round"/>`,
  half: (x, y) =>
    `<path d="M${x - 6} ${y} A6 5 0 0 0 ${x + 6} ${y} Z" fill="${INK}"/>` +
    `<path d="M${x - 7} ${y - 0.5} L${x + 7} ${y - 0.5}" stroke="${INK}" stroke-width="2.6" stroke-linecap="round"/>`,
  teary: (x, y) =>
    `<ellipse cx="${x}" cy="${y}" rx="5" ry="5.6" fill="${INK}"/>` +
    `<circle cx="${x + 1.6}" cy="${y - 2}" r="1.9" fill="#fff"/>` +
    `<circle cx="${x - 1.6}" cy="${y + 2}" r="1.1" fill="#fff"/>`,
};

const brow = (x1, y1, x2, y2, color = INK) =>
  `<path d="M${x1} ${y1} L${x2} ${y2}" stroke="${color}" stroke-width="2.8" stroke-linecap="round"/>`;

const blush = (lx, rx, y, color) =>
  `<ellipse cx="${lx}" cy="${y}" rx="5.5" ry="3.2" fill="${color}" opacity="0.55"/>` +
  `<ellipse cx="${rx}" cy="${y}" rx="5.5" ry="3.2" fill="${color}" opacity="0.55"/>`;

const sweat = (x, y) =>
  `<path d="M${x} ${y} Q${x + 5} ${y + 8} ${x} ${y + 11} Q${x - 5} ${y + 8} ${x} ${y} Z" fill="#7cc4f0" stroke="#3d8fc4" stroke-width="1.2"/>`;

const tear = (x, y) =>
  `<path d="M${x} ${y} Q${x + 4.5} ${y + 7} ${x} ${y + 10} Q${x - 4.5} ${y + 7} ${x} ${y} Z" fill="#8fd0ff" stroke="#3d8fc4" stroke-width="1.2"/>`;

const sparkle = (x, y, s, color = '#f5b731') =>
  `<path d="M${x} ${y - s} Q${x + s * 0.2} ${y - s * 0.2} ${x + s} ${y} Q${x + s * 0.2} ${y + s * 0.2} ${x} ${y + s} Q${x - s * 0.2} ${y + s * 0.2} ${x - s} ${y} Q${x - s * 0.2} ${y - s * 0.2} ${x} ${y - s} Z" fill="${color}"/>`;

// Drawn as a path, not text, so the picture does not depend on the fonts of the build machine.
const questionMark = (x, y, color) =>
  `<g transform="translate(${x} ${y - 22})">` +
  `<path d="M2 7 Q2 0 9 0 Q16 0 16 7 Q16 11 11.5 13 Q9 14.5 9 18" stroke="#fff" stroke-width="8" fill="none" stroke-linecap="round"/>` +
  `<path d="M2 7 Q2 0 9 0 Q16 0 16 7 Q16 11 11.5 13 Q9 14.5 9 18" stroke="${color}" stroke-width="4.4" fill="none" stroke-linecap="round"/>` +
  `<circle cx="9" cy="24.5" r="3.6" fill="#fff"/><circle cx="9" cy="24.5" r="2.6" fill="${color}"/></g>`;

// ---- ぺるも君 (vermole): a brown mole with a big pink nose, a hair tuft and digging paws.
const MOLE = { fur: '#8a5a3b', furDark: '#6b4329', face: '#e9c9a4', nose: '#ef7f96', paw: '#f4b7a8' };

function moleBody() {
  return [
    `<path d="M50 6 Q46 0 41 4 M50 6 Q52 -1 58 3" stroke="${MOLE.furDark}" stroke-width="3.4" fill="none" stroke-linecap="round"/>`,
    `<ellipse cx="50" cy="55" rx="41" ry="40" fill="${MOLE.fur}"/>`,
    `<ellipse cx="50" cy="64" rx="28" ry="24" fill="${MOLE.face}"/>`,
    // paws resting at the bottom, claws as three strokes
    `<ellipse cx="24" cy="88" rx="11" ry="7.5" fill="${MOLE.paw}" stroke="${MOLE.furDark}" stroke-width="1.5"/>`,
    `<ellipse cx="76" cy="88" rx="11" ry="7.5" fill="${MOLE.paw}" stroke="${MOLE.furDark}" stroke-width="1.5"/>`,
    `<path d="M18 84 v4 M24 83 v4.5 M30 84 v4 M70 84 v4 M76 83 v4.5 M82 84 v4" stroke="${MOLE.furDark}" stroke-width="1.4" stroke-linecap="round"/>`,
  ].join('\n');
}
const moleNose = `<ellipse cx="50" cy="58" rx="8.5" ry="6.5" fill="${MOLE.nose}" stroke="#c85a72" stroke-width="1.3"/><ellipse cx="47.5" cy="56" rx="2.6" ry="1.6" fill="#fff" opacity="0.7"/>`;

const MOLE_MOODS = {
  normal: [eye.open(36, 44), eye.open(64, 44), moleNose, `<path d="M43 69 Q50 74 57 69" stroke="${INK}" stroke-width="2.8" fill="none" stroke-linecap="round"/>`],
  happy: [
    eye.arcUp(36, 45),
    eye.arcUp(64, 45),
    blush(26, 74, 56, '#f28b8b'),
    moleNose,
    `<path d="M40 67 Q50 67 60 67 Q58 80 50 80 Q42 80 40 67 Z" fill="#8c2f3b"/><path d="M44 75 Q50 72 56 75 Q53 79.5 50 79.5 Q47 79.5 44 75 Z" fill="#f27a8a"/>`,
    sparkle(12, 20, 6),
    sparkle(88, 18, 5),
  ],
  smile: [
    eye.open(36, 44, 4.6),
    eye.open(64, 44, 4.6),
    blush(26, 74, 56, '#f28b8b'),
    moleNose,
    `<path d="M40 68 Q50 78 60 68" stroke="${INK}" stroke-width="3" fill="none" stroke-linecap="round"/>`,
  ],
  wink: [
    eye.open(36, 44),
    eye.wink(64, 44),
    blush(26, 74, 56, '#f28b8b'),
    moleNose,
    `<path d="M41 68 Q50 77 59 68" stroke="${INK}" stroke-width="3" fill="none" stroke-linecap="round"/>`,
    sparkle(88, 30, 7),
  ],
  doubt: [
    brow(29, 33, 42, 36),
    brow(57, 31, 70, 26),
    eye.half(36, 45),
    eye.open(64, 44, 4.4),
    moleNose,
    `<path d="M42 71 Q47 69 51 71 T59 70" stroke="${INK}" stroke-width="2.8" fill="none" stroke-linecap="round"/>`,
    questionMark(80, 30, '#b07d58'),
  ],
  worry: [
    brow(29, 35, 41, 31),
    brow(59, 31, 71, 35),
    eye.open(36, 45, 4.4),
    eye.open(64, 45, 4.4),
    moleNose,
    `<path d="M40 72 Q43.5 68 47 72 Q50 75 53 72 Q56.5 68 60 72" stroke="${INK}" stroke-width="2.8" fill="none" stroke-linecap="round"/>`,
    sweat(84, 26),
  ],
};

// ---- とるみん君 (tolvin): a round blue dolphin seen from the front, with a fin on top, side
// flippers and a pale snout.
const DOLPHIN = { skin: '#4f93cf', skinDark: '#2f6ea8', belly: '#d9eefb', snout: '#bfe0f5' };

function dolphinBody() {
  return [
    `<path d="M44 18 Q52 -2 66 6 Q58 10 58 20 Z" fill="${DOLPHIN.skinDark}"/>`,
    `<path d="M12 62 Q-2 70 4 84 Q14 78 20 72 Z" fill="${DOLPHIN.skinDark}"/>`,
    `<path d="M88 62 Q102 70 96 84 Q86 78 80 72 Z" fill="${DOLPHIN.skinDark}"/>`,
    `<ellipse cx="50" cy="55" rx="40" ry="39" fill="${DOLPHIN.skin}"/>`,
    `<ellipse cx="50" cy="72" rx="27" ry="19" fill="${DOLPHIN.belly}"/>`,
    `<ellipse cx="50" cy="64" rx="15" ry="9" fill="${DOLPHIN.snout}" stroke="${DOLPHIN.skinDark}" stroke-width="1.2"/>`,
    `<circle cx="50" cy="20" r="2.6" fill="${DOLPHIN.skinDark}"/>`,
  ].join('\n');
}

const TOLVIN_MOODS = {
  normal: [eye.open(35, 45), eye.open(65, 45), `<path d="M43 65 Q50 70 57 65" stroke="${INK}" stroke-width="2.8" fill="none" stroke-linecap="round"/>`],
  happy: [
    eye.arcUp(35, 46),
    eye.arcUp(65, 46),
    blush(25, 75, 57, '#f59ab0'),
    `<path d="M41 62 Q50 62 59 62 Q57 75 50 75 Q43 75 41 62 Z" fill="#1f4f7a"/><path d="M45 70 Q50 67 55 70 Q53 74.5 50 74.5 Q47 74.5 45 70 Z" fill="#f27a8a"/>`,
    sparkle(10, 30, 6, '#ffd54a'),
    sparkle(90, 34, 5, '#ffd54a'),
  ],
  smile: [
    eye.open(35, 45, 4.6),
    eye.open(65, 45, 4.6),
    blush(25, 75, 57, '#f59ab0'),
    `<path d="M41 63 Q50 73 59 63" stroke="${INK}" stroke-width="3" fill="none" stroke-linecap="round"/>`,
  ],
  question: [
    brow(28, 33, 41, 31),
    brow(59, 29, 72, 27),
    eye.open(35, 45, 5.6),
    eye.open(65, 44, 5.6),
    `<ellipse cx="50" cy="66" rx="3.6" ry="4" fill="${INK}"/>`,
    questionMark(78, 30, '#2f6ea8'),
  ],
  doubt: [
    brow(27, 35, 41, 38),
    brow(59, 34, 73, 29),
    eye.half(35, 46),
    eye.half(65, 46),
    `<path d="M42 67 L58 64" stroke="${INK}" stroke-width="3" stroke-linecap="round"/>`,
    `<circle cx="80" cy="24" r="2.6" fill="#2f6ea8"/><circle cx="87" cy="24" r="2.6" fill="#2f6ea8"/><circle cx="94" cy="24" r="2.6" fill="#2f6ea8"/>`,
  ],
  sad: [
    brow(28, 37, 40, 32),
    brow(60, 32, 72, 37),
    eye.teary(35, 46),
    eye.teary(65, 46),
    `<path d="M42 69 Q50 62 58 69" stroke="${INK}" stroke-width="3" fill="none" stroke-linecap="round"/>`,
    tear(29, 53),
  ],
};

const LOGO = svg(
  [
    '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">',
    '<stop offset="0" stop-color="#e0a87c"/><stop offset="1" stop-color="#9a6e4a"/></linearGradient></defs>',
    '<rect x="4" y="4" width="92" height="92" rx="22" fill="url(#g)"/>',
    // a "V" drawn as two strokes meeting low, with angle brackets either side: code and the name
    '<path d="M30 26 L50 72 L70 26" stroke="#fffaf3" stroke-width="11" fill="none" stroke-linecap="round" stroke-linejoin="round"/>',
    '<path d="M20 40 L10 52 L20 64 M80 40 L90 52 L80 64" stroke="#fdf0e0" stroke-width="5" fill="none" stroke-linecap="round" stroke-linejoin="round" opacity="0.85"/>',
    `<ellipse cx="50" cy="80" rx="6" ry="4.5" fill="${MOLE.nose}"/>`,
  ].join('\n'),
);

const APP_ICON = svg(
  [
    '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">',
    '<stop offset="0" stop-color="#e0a87c"/><stop offset="1" stop-color="#9a6e4a"/></linearGradient></defs>',
    '<rect x="2" y="2" width="96" height="96" rx="20" fill="url(#g)"/>',
    '<g transform="translate(14 12) scale(0.72)">',
    moleBody(),
    MOLE_MOODS.smile.join('\n'),
    '</g>',
  ].join('\n'),
);

function write(rel, text) {
  const file = path.join(here, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

export function allArt() {
  const out = {};
  for (const [mood, parts] of Object.entries(MOLE_MOODS)) out[`vermole/vermole-${mood}.svg`] = svg(`${moleBody()}\n${parts.join('\n')}`);
  for (const [mood, parts] of Object.entries(TOLVIN_MOODS)) out[`tolvin/tolvin-${mood}.svg`] = svg(`${dolphinBody()}\n${parts.join('\n')}`);
  out['logo.svg'] = LOGO;
  out['app-icon.svg'] = APP_ICON;
  return out;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  for (const [rel, text] of Object.entries(allArt())) write(rel, text);
}
