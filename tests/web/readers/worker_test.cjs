// The browser build's QR readers in a page's worker: serves SITE (the test built for a worker, the
// page above and the readers' vendor folder) on 127.0.0.1 and opens it in Chromium, where every
// other host is unresolvable, so that the readers must come from the page's own origin. Passes
// when the test in the worker passes.
// Usage: node worker_test.cjs SITE NODE_MODULES. Exits 77 (skipped) without Chromium.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const site = path.resolve(process.argv[2]);
const nodeModules = path.resolve(process.argv[3]);
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(chromium)) {
  console.log('skipped: no Chromium at ' + chromium);
  process.exit(77);
}
const puppeteer = require(require.resolve('puppeteer-core', {paths: [nodeModules]}));

const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.map': 'application/json'};
const served = [];
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const file = path.join(site, path.normalize(name === '/' ? '/index.html' : name));
  served.push(name);
  if (!file.startsWith(site + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
  fs.createReadStream(file).pipe(res);
});

(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: true,
    args: ['--no-sandbox', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  let lines = [];
  try {
    const page = await browser.newPage();
    await page.goto(url);
    await page.waitForFunction(
      () => window.lines.some((l) => /checks? (passed|failed)|worker error/.test(l)), {timeout: 60000});
    lines = await page.evaluate(() => window.lines);
  } catch (e) {
    console.log('FAIL: ' + e.message);
  } finally {
    await browser.close();
    server.close();
  }
  console.log(lines.join('\n'));
  console.log('requested: ' + [...new Set(served)].join(' '));
  process.exit(lines.includes('all checks passed') ? 0 : 1);
})();
