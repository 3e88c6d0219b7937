// The browser page, driven in Debian's Chromium as a user would: choose a style, bring the QR
// picture in (the file input, paste, a code made from text), generate, save the GIF. The saved
// bytes must be the native veldrin-cli's, byte for byte. Every request the page (and its worker)
// makes must go to the page's own origin, served here by a small static server on 127.0.0.1.
//
// node tests/web/page_test.mjs [--site DIR] [--modules DIR] [--native VELDRIN-CLI | --reference GIF]
//                              [--sample PNG] [--style N] [--screenshots DIR] [--chromium PATH]
//
//   --site         the built page (default build-web/site)
//   --modules      the node_modules holding puppeteer-core (default build-web/node_modules)
//   --native       the native veldrin-cli that makes the reference GIF (default build-dev/veldrin-cli)
//   --reference    a GIF made beforehand with veldrin-cli generate --style N --qr SAMPLE
//   --screenshots  where the screenshots go (default build-web/screenshots)
//   --timing N     instead of the checks: generate each style N times with the sample and print
//                  "timing STYLE MS", the median time from the click on 生成指纹二维码 until the page
//                  has saved the GIF and read every frame back (bench/web/run.sh)
//
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium, no browser build, no puppeteer-core,
// no native tool or reference).
import {execFileSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function parseArguments(argv) {
  const options = {
    site: path.join(top, 'build-web/site'),
    modules: path.join(top, 'build-web/node_modules'),
    native: path.join(top, 'build-dev/veldrin-cli'),
    reference: null,
    sample: path.join(top, 'samples/qr.png'),
    style: '2',
    screenshots: path.join(top, 'build-web/screenshots'),
    chromium: '/usr/bin/chromium',
    timing: null,
  };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i].replace(/^--/, '');
    if (!(name in options) || i + 1 >= argv.length) {
      console.error(`usage: page_test.mjs [--${Object.keys(options).join(' X] [--')} X]`);
      process.exit(2);
    }
    options[name] = path.resolve(argv[++i]);
    if (name === 'style' || name === 'timing') options[name] = argv[i];
  }
  return options;
}

const options = parseArguments(process.argv.slice(2));

function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(77);
}

if (!fs.existsSync(options.chromium)) skip(`no Chromium at ${options.chromium}`);
for (const file of ['index.html', 'page.js', 'worker.js', 'veldrin-core.js', 'veldrin-core.wasm']) {
  if (!fs.existsSync(path.join(options.site, file))) skip(`no browser build: ${path.join(options.site, file)} is missing (scripts/web makes it)`);
}
let puppeteer;
try {
  puppeteer = createRequire(path.join(options.modules, 'noop.js'))('puppeteer-core');
} catch {
  skip(`no puppeteer-core in ${options.modules} (scripts/web installs it)`);
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'veldrin-page-test-'));
const downloads = path.join(scratch, 'downloads');
fs.mkdirSync(downloads);
fs.mkdirSync(options.screenshots, {recursive: true});

// The native program's GIF of `picture` in the style; null, after saying why, when it makes none.
function nativeGif(picture, out) {
  try {
    execFileSync(options.native, ['generate', '--style', options.style, '--qr', picture, '-o', out],
                 {stdio: ['ignore', 'ignore', 'pipe']});
    return fs.readFileSync(out);
  } catch (error) {
    console.log(`FAIL the native veldrin-cli made no GIF of ${picture}: ${String(error.stderr || error.message).trim()}`);
    return null;
  }
}

// The GIF the page must make: the native program's, for the same style and picture.
let reference;
if (options.reference) {
  reference = fs.readFileSync(options.reference);
} else {
  if (!fs.existsSync(options.native)) skip(`no native veldrin-cli at ${options.native} and no --reference`);
  reference = nativeGif(options.sample, path.join(scratch, 'native.gif'));
  if (!reference) process.exit(1);
}

// --- The static server ------------------------------------------------------------------------
const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.ico': 'image/x-icon',
};
const siteRoot = fs.realpathSync(options.site);
const served = [];

const server = http.createServer((request, response) => {
  served.push(request.url);
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, {Allow: 'GET, HEAD'}).end();
    return;
  }
  let name;
  try {
    name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
  } catch {
    response.writeHead(400).end();
    return;
  }
  if (name.endsWith('/')) name += 'index.html';
  const file = path.resolve(siteRoot, '.' + name);
  if (!file.startsWith(siteRoot + path.sep)) {
    response.writeHead(403).end();
    return;
  }
  fs.readFile(file, (error, bytes) => {
    if (error) {
      response.writeHead(404, {'Content-Type': 'text/plain; charset=utf-8'}).end('not found');
      return;
    }
    response.writeHead(200, {
      'Content-Type': kTypes[path.extname(file).toLowerCase()] || 'application/octet-stream',
      'Content-Length': bytes.length,
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    });
    response.end(request.method === 'HEAD' ? undefined : bytes);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// --- Checks -----------------------------------------------------------------------------------
const failures = [];
function check(ok, what, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${!ok && detail ? `: ${detail}` : ''}`);
  if (!ok) failures.push(what);
  return ok;
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'veldrin-page-profile-'));
const browser = await puppeteer.launch({
  executablePath: options.chromium,
  headless: false,  // the switch is given below, as it is
  userDataDir: profile,
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});

const requests = [];
const problems = [];
let page;

// The downloads: named by the browser (a GUID each), with the name the page suggested.
const browserSession = await browser.target().createCDPSession();
await browserSession.send('Browser.setDownloadBehavior',
                          {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
const suggested = new Map();
const finished = new Map();
browserSession.on('Browser.downloadWillBegin', (event) => suggested.set(event.guid, event.suggestedFilename));
browserSession.on('Browser.downloadProgress', (event) => {
  if (event.state === 'completed' || event.state === 'canceled') finished.set(event.guid, event.state);
});

async function openPage(width, height) {
  page = await browser.newPage();
  await page.setViewport({width, height});
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('workercreated', (worker) => {
    worker.on('console', (message) => {
      if (message.type() === 'error') problems.push(`worker console: ${message.text()}`);
    });
  });
  await page.goto(`${origin}/index.html`, {waitUntil: 'load'});
  // Ready once the worker has the core and the styles: the style list is enabled.
  await page.waitForFunction(() => !document.getElementById('style').disabled, {timeout: 120000});
}

const calls = () => page.evaluate(() => Number(document.getElementById('main').dataset.calls || 0));

// Does `action` and waits until the page has finished with it: the messages it showed (each
// confirmed with OK) and the questions it asked (each answered by `await answer(question)`, true
// for Yes, false for No; by default and for null the button that has the focus, with Enter).
async function act(action, answer) {
  const before = await calls();
  await action();
  const seen = {messages: [], questions: []};
  for (;;) {
    const state = await (await page.waitForFunction((before) => {
      const open = document.querySelector('dialog[open]');
      if (open && open.id !== 'text-box') {
        const canvas = open.querySelector('canvas');
        return {box: open.id, text: open.querySelector('.box-text').textContent,
                picture: Boolean(canvas && !canvas.hidden), focused: document.activeElement.id};
      }
      return Number(document.getElementById('main').dataset.calls || 0) > before ? {done: true} : false;
    }, {polling: 50, timeout: 180000}, before)).jsonValue();
    if (state.done) return seen;
    if (state.box === 'message-box') {
      seen.messages.push(state.text);
      await page.keyboard.press('Enter');
    } else {
      seen.questions.push(state);
      const yes = answer ? await answer(state) : null;
      if (yes === null) await page.keyboard.press('Enter');
      else await page.click(yes ? '#question-yes' : '#question-no');
    }
    await page.waitForFunction(() => !document.querySelector('dialog[open]:not(#text-box)'), {timeout: 10000});
  }
}

async function chooseStyle(style) {
  return act(() => page.select('#style', style));
}

async function generateAndSave(what) {
  const started = Date.now();
  const seen = await act(() => page.click('#generate'));
  console.log(`(${what}: generated, saved and read back in ${Date.now() - started} ms)`);
  const shown = await page.evaluate(() => ({
    result: !document.getElementById('result').hidden,
    verdict: document.getElementById('verdict').textContent,
    done: document.getElementById('done').textContent,
    name: document.getElementById('download').download,
    focused: document.activeElement.id,
  }));
  if (!check(shown.result, `${what}: the result is shown`, seen.messages.join(' / '))) return null;
  check(shown.name === '指纹二维码.gif', `${what}: offered as 指纹二维码.gif`, shown.name);
  // Saved with the keyboard: the focus is on 生成完成, Tab reaches the link, Enter saves.
  check(shown.focused === 'done', `${what}: the focus goes to 生成完成`, shown.focused);
  await page.keyboard.press('Tab');
  const onLink = await page.evaluate(() => document.activeElement.id);
  check(onLink === 'download', `${what}: Tab then reaches the link that saves the GIF`, onLink);
  const known = new Set(suggested.keys());
  if (onLink === 'download') await page.keyboard.press('Enter');
  else await page.click('#download');
  const deadline = Date.now() + 60000;
  let guid = null;
  while (Date.now() < deadline) {
    guid = [...suggested.keys()].find((g) => !known.has(g) && finished.has(g));
    if (guid) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (!check(Boolean(guid) && finished.get(guid) === 'completed', `${what}: the GIF is downloaded`)) return null;
  check(suggested.get(guid) === '指纹二维码.gif', `${what}: the download is named 指纹二维码.gif`, suggested.get(guid));
  return {bytes: fs.readFileSync(path.join(downloads, guid)), shown, seen};
}

function sameBytes(bytes, what, expected = reference) {
  if (bytes.equals(expected)) return check(true, `${what}: the GIF is the native veldrin-cli's, byte for byte`);
  let at = 0;
  while (at < bytes.length && at < expected.length && bytes[at] === expected[at]) ++at;
  const kept = path.join(options.screenshots, `${what.replace(/\W+/g, '-')}.gif`);
  fs.writeFileSync(kept, bytes);
  return check(false, `${what}: the GIF is the native veldrin-cli's, byte for byte`,
               `${bytes.length} bytes against ${expected.length}, first difference at ${at} (kept in ${kept})`);
}

async function canvasDigest() {
  return page.evaluate(() => {
    const canvas = document.getElementById('preview');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let hash = 2166136261;
    for (let i = 0; i < data.length; i += 7) hash = Math.imul(hash ^ data[i], 16777619) >>> 0;
    return `${canvas.width}x${canvas.height}:${hash}`;
  });
}

async function pasteFile(bytesBase64, type, name) {
  await page.evaluate((b64, type, name) => {
    const data = new DataTransfer();
    if (b64 !== null) {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      data.items.add(new File([bytes], name, {type}));
    }
    document.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
  }, bytesBase64, type, name);
}

async function dropFile(bytesBase64, type, name) {
  await page.evaluate((b64, type, name) => {
    const data = new DataTransfer();
    if (b64 !== null) {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      data.items.add(new File([bytes], name, {type}));
    } else {
      data.setData('text/plain', 'https://example.org/');
    }
    const target = document.getElementById('preview');
    for (const kind of ['dragenter', 'dragover', 'drop'])
      target.dispatchEvent(new DragEvent(kind, {dataTransfer: data, bubbles: true, cancelable: true}));
  }, bytesBase64, type, name);
}

// A picture without a code: a frame of style 1.
const styleFrameBase64 = fs.readFileSync(path.join(options.site, 'styles/1', fs.readdirSync(path.join(options.site, 'styles/1')).sort()[0])).toString('base64');

const sampleBase64 = fs.readFileSync(options.sample).toString('base64');
let readers = false;

// The median time of `runs` generations of each style with the sample, printed for the benchmark.
async function timeGenerations(runs) {
  await openPage(1280, 900);
  for (const style of ['1', '2', '3']) {
    await chooseStyle(style);
    await act(async () => (await page.$('#qr-file')).uploadFile(options.sample));
    const times = [];
    for (let i = 0; i < runs; ++i) {
      const started = performance.now();
      await act(() => page.click('#generate'));
      times.push(performance.now() - started);
    }
    times.sort((a, b) => a - b);
    console.log(`timing ${style} ${Math.round(times[Math.floor(times.length / 2)])}`);
  }
}

if (options.timing) {
  try {
    await timeGenerations(Math.max(1, Number(options.timing) || 1));
  } finally {
    await browser.close().catch(() => {});
    server.close();
  }
  process.exit(0);
}

try {
  // --- The file input, generation and the saved bytes ----------------------------------------
  await openPage(1280, 900);
  readers = !(await page.evaluate(() => document.getElementById('status').textContent)).includes('不能读取二维码');
  console.log(`(the code readers are ${readers ? '' : 'not '}in this build)`);

  // Keyboard alone: the controls in the order of the window's, each showing its focus.
  const order = [];
  await page.focus('body');
  for (let i = 0; i < 6; ++i) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id));
  }
  check(order.join(',') === 'style,qr-file,text-code,generate,preview,play', 'Tab goes through the controls in order',
        order.join(','));
  const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  check(ring !== 'none', 'the focused control shows its focus', ring);

  let seen = await act(() => page.click('#generate'));
  check(seen.messages.join() === '没有选择样式', 'generating before a style is chosen says 没有选择样式', seen.messages.join());

  seen = await chooseStyle(options.style);
  const caption = await page.$eval('#size', (e) => e.textContent);
  check(caption === {1: '240 X 240', 2: '282 X 282', 3: '205 X 205'}[options.style],
        'the recommended size is shown for the style', caption);
  const bare = await canvasDigest();

  const input = await page.$('#qr-file');
  seen = await act(() => input.uploadFile(options.sample));
  check(seen.messages.length === 0, 'the sample imports without a message', seen.messages.join(' / '));
  check(await page.evaluate(() => document.getElementById('main').dataset.qr === 'yes'), 'the page holds the imported code');
  check((await canvasDigest()) !== bare, 'the preview shows the code on the first frame');
  if (readers) {
    const tooltip = await page.$eval('#code-text', (e) => e.textContent);
    check(tooltip.startsWith('二维码内容：'), 'what the import read is shown', tooltip);
  }

  // The animation preview: Space on the canvas plays it, Space again puts the still back.
  const still = await canvasDigest();
  await page.focus('#preview');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play').getAttribute('aria-pressed') === 'true',
                             {timeout: 60000});
  const digests = new Set();
  for (let i = 0; i < 8; ++i) {
    digests.add(await canvasDigest());
    await new Promise((resolve) => setTimeout(resolve, 90));
  }
  check(digests.size > 1, 'the preview plays the animation', `${digests.size} different pictures`);
  await page.keyboard.press('Space');
  check((await canvasDigest()) === still, 'Space again shows the still preview');

  // Once loaded, the page needs no network: this generation runs offline.
  await page.setOfflineMode(true);
  const first = await generateAndSave('file input');
  await page.setOfflineMode(false);
  if (first) {
    sameBytes(first.bytes, 'file input');
    if (readers) check(first.shown.verdict.includes('每一帧都能识别'), 'every frame reads back', first.shown.verdict);
    else check(first.shown.verdict.includes('没有逐帧检查'), 'the page says that no frame was checked', first.shown.verdict);
  }
  // The page as it is after the generation, from the top and scrolled to the result.
  for (const [width, height] of [[1280, 900], [390, 844]]) {
    await page.setViewport({width, height});
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({path: path.join(options.screenshots, `page-${width}x${height}.png`)});
    await page.$eval('#result', (e) => e.scrollIntoView());
    await page.screenshot({path: path.join(options.screenshots, `page-${width}x${height}-result.png`)});
  }
  for (const width of [390, 360]) {
    await page.setViewport({width, height: 844});
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    check(wide <= width, `nothing is wider than a ${width}-pixel phone screen`, `${wide} pixels`);
  }
  await page.close();

  // --- Paste ---------------------------------------------------------------------------------
  await openPage(1280, 900);
  seen = await act(() => pasteFile(sampleBase64, 'image/png', 'qr.png'));
  check(seen.messages.join() === '没有选择样式', 'a paste before a style is chosen says 没有选择样式', seen.messages.join());
  await chooseStyle(options.style);
  // Generating without a code asks first; No is the default, and nothing is made.
  seen = await act(() => page.click('#generate'));
  check(seen.questions.length === 1 && seen.questions[0].text === '还没有导入二维码图片，仍要生成吗？' &&
        seen.questions[0].focused === 'question-no', 'generating without a code asks first, No by default',
        JSON.stringify(seen.questions));
  check(await page.evaluate(() => document.getElementById('result').hidden), 'No makes nothing');
  seen = await act(() => pasteFile(null, '', ''));
  check(seen.messages.join() === '剪贴板中没有图片。', 'a paste without a picture says so', seen.messages.join());
  seen = await act(() => pasteFile(Buffer.from('not a picture').toString('base64'), 'image/png', 'x.png'));
  check(seen.messages.length === 1 && (await page.evaluate(() => document.getElementById('main').dataset.qr)) === 'no',
        'a pasted file that is no picture says why and imports nothing', seen.messages.join(' / '));
  seen = await act(() => pasteFile(sampleBase64, 'image/png', 'qr.png'));
  check(seen.messages.length === 0 && (await page.evaluate(() => document.getElementById('main').dataset.qr)) === 'yes',
        'a pasted picture is imported', seen.messages.join(' / '));
  const pasted = await generateAndSave('paste');
  if (pasted) sameBytes(pasted.bytes, 'paste');

  // --- Drop -----------------------------------------------------------------------------------
  // Text is refused as the window refuses it: nothing happens.
  const callsBeforeText = await calls();
  await dropFile(null, '', '');
  await new Promise((resolve) => setTimeout(resolve, 500));
  check((await calls()) === callsBeforeText && !(await page.$('dialog[open]')), 'dropped text is refused without a word');
  const beforeDrop = await canvasDigest();
  seen = await act(() => dropFile(styleFrameBase64, 'image/png', '01.png'));
  check((await canvasDigest()) !== beforeDrop, 'a dropped picture is imported', seen.messages.join(' / '));

  // --- The crop question (only where the page reads codes) -----------------------------------
  if (readers) {
    // The sample on a larger card: the code is only part of the picture.
    const card = await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const picture = await createImageBitmap(new Blob([bytes], {type: 'image/png'}));
      const canvas = new OffscreenCanvas(picture.width * 2 + 100, picture.height * 2);
      const context = canvas.getContext('2d');
      context.fillStyle = '#ffffff';
      context.fillRect(0, 0, canvas.width, canvas.height);
      context.drawImage(picture, 120, 90);
      const blob = await canvas.convertToBlob({type: 'image/png'});
      const out = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (const b of out) text += String.fromCharCode(b);
      return btoa(text);
    }, sampleBase64);
    seen = await act(() => pasteFile(card, 'image/png', 'card.png'), async () => {
      await page.screenshot({path: path.join(options.screenshots, 'page-crop-question.png')});
      return null;  // Enter: the default answer
    });
    const asked = seen.questions[0];
    check(seen.questions.length === 1 && asked.text.includes('只使用二维码部分吗'), 'a card brings the crop question',
          JSON.stringify(seen.questions));
    if (asked) {
      check(asked.picture, 'the question shows the picture with the square');
      check(asked.focused === 'question-yes', 'Yes is the default answer', asked.focused);
    }
    const cropped = await generateAndSave('crop');
    // The native program crops the same card to the same square (--crop auto, its default).
    if (cropped && fs.existsSync(options.native)) {
      const cardFile = path.join(scratch, 'card.png');
      fs.writeFileSync(cardFile, Buffer.from(card, 'base64'));
      const expected = nativeGif(cardFile, path.join(scratch, 'card.gif'));
      if (check(expected !== null, 'the native veldrin-cli crops the card')) sameBytes(cropped.bytes, 'crop', expected);
    }
  } else {
    console.log('skip the crop question: no code readers in this build');
  }

  // --- A code made from text ------------------------------------------------------------------
  const text = 'https://example.org/新年';
  await page.click('#text-code');
  await page.waitForSelector('#text-box[open]');
  check((await page.evaluate(() => document.activeElement.id)) === 'text-input', 'the text box has the focus');
  check((await page.$eval('#text-level', (e) => e.value)) === 'H', 'level H is chosen by default');
  await page.keyboard.type(text);
  seen = await act(() => page.keyboard.press('Enter'));
  const stillOpen = await page.evaluate(() => document.getElementById('text-box').open);
  const textError = await page.$eval('#text-error', (e) => e.textContent);
  if (textError.includes('ZXing')) {
    check(stillOpen, 'without a code writer the box says so and stays open', textError);
    await page.keyboard.press('Escape');
  } else {
    check(!stillOpen && textError === '', 'the code is made and the box closes', textError);
    if (readers) {
      const tooltip = await page.$eval('#code-text', (e) => e.textContent);
      check(tooltip === `二维码内容：${text}`, 'the made code reads as the text', tooltip);
      const made = await generateAndSave('text');
      if (made) check(made.shown.verdict.includes(`每一帧都能识别为：${text}`), 'every frame of the made code reads back',
                      made.shown.verdict);
    }
  }
  await page.close();

  // --- The user's own animation as a style ---------------------------------------------------
  // Three frames, 300 x 240: a dot moves down the right side, the rest stays white, so the
  // suggested square is on the still part.
  const animation = path.join(scratch, 'anim.gif');
  const frames = [40, 120, 200].flatMap((y) => ['(', '-size', '300x240', 'xc:white', '-fill', '#3060c0',
                                                '-draw', `circle 260,${y} 280,${y}`, ')']);
  let made = true;
  try {
    execFileSync('convert', ['-delay', '20', ...frames, '-loop', '0', animation], {stdio: ['ignore', 'ignore', 'pipe']});
  } catch (error) {
    made = false;
    console.log(`skip the own animation: ImageMagick's convert made none (${String(error.stderr || error.message).trim()})`);
  }
  if (made) {
    await openPage(1280, 900);
    const ownInput = await page.$('#own-file');
    const entries = () => page.$$eval('#style option', (list) => list.map((o) => o.textContent));
    const interval = () => page.$eval('#interval', (e) => e.value);

    // What cannot be read says why, as the window says it, and nothing is placed.
    const notAnimation = path.join(scratch, 'broken.gif');
    fs.writeFileSync(notAnimation, 'GIF89a and nothing more');
    seen = await act(() => ownInput.uploadFile(notAnimation));
    check(seen.messages.length === 1 && seen.messages[0].startsWith('无法使用这个动图作为样式：') &&
          !(await page.evaluate(() => document.getElementById('main').dataset.placing)),
          'a file that is no animation says why and places nothing', seen.messages.join(' / '));

    seen = await act(() => ownInput.uploadFile(animation));
    const suggested = await page.evaluate(() => document.getElementById('main').dataset.square || '');
    const [left, top, side] = suggested.split(',').map(Number);
    check(seen.messages.length === 0 && (await page.evaluate(() => document.getElementById('main').dataset.placing)) === 'yes',
          'the animation is read and its square is to be placed', seen.messages.join(' / '));
    check(side > 0 && left + side <= 240 && left + side + 11 <= 300, 'the suggested square is on the still part of the frames', suggested);
    check((await page.$eval('#size', (e) => e.textContent)) === `${side} X ${side}`, 'the size label shows the square',
          await page.$eval('#size', (e) => e.textContent));
    check((await page.evaluate(() => document.activeElement.id)) === 'preview', 'the keys go to the square');
    // Dragged by the pointer 10 pixels to the right; then a key moves it by a pixel, Ctrl with a
    // key changes its size (up: smaller), the label follows.
    const squareNow = () => page.evaluate(() => document.getElementById('main').dataset.square);
    const settled = (want) => page.waitForFunction((want) => document.getElementById('main').dataset.square === want,
                                                   {timeout: 10000}, want).catch(() => null);
    const box = await page.$eval('#preview', (e) => {
      const r = e.getBoundingClientRect();
      return {x: r.left + e.clientLeft, y: r.top + e.clientTop};
    });
    const grab = {x: box.x + left + side / 2, y: box.y + top + side / 2};
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    await page.mouse.move(grab.x + 10, grab.y, {steps: 5});
    await page.mouse.up();
    await settled(`${left + 10},${top},${side}`);
    const dragged = await squareNow();
    check(dragged === `${left + 10},${top},${side}`, 'dragging the square moves it with the pointer', `${suggested} to ${dragged}`);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((was) => document.getElementById('main').dataset.square !== was, {timeout: 10000}, dragged);
    const moved = await squareNow();
    check(moved === `${left + 11},${top},${side}`, 'an arrow key moves the square a pixel', `${dragged} to ${moved}`);
    await page.keyboard.down('Control');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.up('Control');
    await page.waitForFunction((was) => document.getElementById('main').dataset.square !== was, {timeout: 10000}, moved);
    const grown = await squareNow();
    check(grown === `${left + 11},${top},${side - 1}` && (await page.$eval('#size', (e) => e.textContent)) === `${side - 1} X ${side - 1}`,
          'Ctrl and an arrow key make the square a pixel smaller, shown in the label', grown);
    await page.screenshot({path: path.join(options.screenshots, 'page-own-style.png')});

    seen = await act(() => page.keyboard.press('Enter'));
    const chosen = await page.evaluate(() => {
      const list = document.getElementById('style');
      return list.options[list.selectedIndex].textContent;
    });
    check(chosen === '自定义：anim.gif', 'Enter keeps the style, listed and chosen', `${chosen} ${seen.messages.join(' / ')}`);
    check((await interval()) === '', 'the interval box gives way to the animation\'s own delays', await interval());

    const qrInput = await page.$('#qr-file');
    seen = await act(() => qrInput.uploadFile(options.sample));
    check(seen.messages.length === 0, 'the sample imports into the own style without a message', seen.messages.join(' / '));
    const own = await generateAndSave('own style');
    if (own && fs.existsSync(options.native)) {
      const out = path.join(scratch, 'own.gif');
      try {
        execFileSync(options.native, ['generate', '--style-file', animation, '--square', grown, '--qr', options.sample,
                                      '-o', out], {stdio: ['ignore', 'ignore', 'pipe']});
        sameBytes(own.bytes, 'own style', fs.readFileSync(out));
      } catch (error) {
        check(false, 'the native veldrin-cli makes the own style\'s GIF', String(error.stderr || error.message).trim());
      }
    }

    // Kept in the browser: listed again after a reload.
    await page.reload({waitUntil: 'load'});
    await page.waitForFunction(() => !document.getElementById('style').disabled, {timeout: 120000});
    check((await entries()).includes('自定义：anim.gif'), 'after a reload the own style is listed again',
          (await entries()).join(','));
    check((await interval()) === '8', 'the interval box holds 8 after a reload', await interval());
    await chooseStyle('4');
    check((await interval()) === '', 'choosing the own style empties the box the program filled', await interval());
    await chooseStyle('1');
    check((await interval()) === '8', 'a built-in style brings the program\'s 8 back', await interval());
    await page.click('#interval', {clickCount: 3});
    await page.keyboard.type('1x2');
    await chooseStyle('4');
    check((await interval()) === '12', 'what the user typed stays (only digits are typed)', await interval());

    seen = await act(() => page.click('#own-remove'), async () => true);
    check(seen.questions.length === 1 && seen.questions[0].text === '要删除自定义样式“anim.gif”吗？' &&
          seen.questions[0].focused === 'question-no', 'removing asks first, No by default', JSON.stringify(seen.questions));
    check(!(await entries()).includes('自定义：anim.gif') && (await page.$eval('#style', (e) => e.value)) === '0',
          'the own style is removed and the prompt entry chosen', (await entries()).join(','));
    await page.reload({waitUntil: 'load'});
    await page.waitForFunction(() => !document.getElementById('style').disabled, {timeout: 120000});
    check(!(await entries()).includes('自定义：anim.gif'), 'after a reload the removed style stays away',
          (await entries()).join(','));

    // Several still pictures at once are the frames of a folder; Esc keeps nothing and puts the
    // preview and the size label back.
    await chooseStyle(options.style);
    const shownBefore = {caption: await page.$eval('#size', (e) => e.textContent), preview: await canvasDigest()};
    const stills = [1, 2].map((n) => path.join(scratch, `still-${n}.png`));
    stills.forEach((file, n) => execFileSync('convert', ['-size', '120x90', `xc:${n ? '#ffffff' : '#eeeeee'}`, file]));
    seen = await act(async () => (await page.$('#own-file')).uploadFile(...stills));
    check(seen.messages.length === 0 && (await page.evaluate(() => document.getElementById('main').dataset.placing)) === 'yes',
          'still pictures chosen together are placed as one animation', seen.messages.join(' / '));
    seen = await act(() => page.keyboard.press('Escape'));
    check(!(await page.evaluate(() => document.getElementById('main').dataset.placing)) &&
          (await entries()).length === 4 && (await page.$eval('#size', (e) => e.textContent)) === shownBefore.caption &&
          (await canvasDigest()) === shownBefore.preview, 'Esc keeps nothing and shows the style as before',
          (await entries()).join(','));
    await page.close();
  }
} catch (error) {
  check(false, 'the page test ran to its end', error.stack || String(error));
} finally {
  await browser.close().catch(() => {});
  server.close();
}

// Everything fetched came from the page's own origin (a blob: address is the page's own memory).
const foreign = [...new Set(requests)].filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith(`blob:${origin}/`));
check(foreign.length === 0, 'every request goes to the page\'s own origin', foreign.join(' '));
check(requests.some((url) => url.endsWith('/veldrin-core.wasm')), 'the worker\'s requests are among those recorded');
check(problems.length === 0, 'no errors in the page or its worker', problems.join(' / '));

console.log(`requests: ${requests.length} recorded, ${served.length} served`);
console.log(`screenshots: ${options.screenshots}/page-{1280x900,390x844}{,-result}.png${readers ? ', page-crop-question.png' : ''}, page-own-style.png`);
fs.rmSync(scratch, {recursive: true, force: true});
fs.rmSync(profile, {recursive: true, force: true});
if (failures.length) {
  console.log(`${failures.length} failed`);
  process.exit(1);
}
console.log('passed');
process.exit(0);
