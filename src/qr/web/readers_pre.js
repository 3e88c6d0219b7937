// Loads the QR readers of the browser build before main() runs.
//
// zxing-wasm (ZXing-C++: reading and writing) and zbar-wasm are WebAssembly modules of their own
// that can only be instantiated asynchronously; readers.js then calls them synchronously. Loading
// starts as soon as this script runs, alongside our own module, and main() waits for it (a run
// dependency), so neither the node tool nor the page's worker has to do anything. Both may await
// Module.veldrinReadersReady (a promise resolved with the list of readers that could not be
// loaded, empty when both are there); it never rejects.
//
// Where the files come from, and nowhere else (zxing-wasm would fetch its .wasm from a CDN unless
// told otherwise, so it is always given the binary itself):
//  - node: the npm packages in node_modules, looked up from this script's folder upwards (then
//    from the working folder), or from Module.veldrinNodeModules when set;
//  - a browser (the page's worker): the vendor folder copied next to the page (see
//    veldrin_copy_reader_vendor in src/qr/CMakeLists.txt), by default "vendor/" beside the
//    worker's script, or the URL in Module.veldrinVendorUrl:
//      vendor/zxing-wasm/index.js, vendor/zxing-wasm/zxing_full.wasm,
//      vendor/zbar-wasm/index.js, vendor/zbar-wasm/zbar.wasm.
//    A worker that has already loaded the two scripts itself (globals ZXingWASM and zbarWasm)
//    keeps them.
//
// A reader that cannot be loaded is reported on stderr (the console) and is unavailable, as in a
// native build without it; the program still runs.
(function () {
  var readers = Module['veldrinReaders'] = {zxing: null, zbar: null, qrFormat: 0, failed: []};
  var inNode = typeof process === 'object' && typeof process.versions === 'object' &&
               typeof process.versions.node === 'string' && typeof require === 'function';

  function say(text) {
    if (typeof console !== 'undefined') console.error('veldrin: ' + text);
  }

  // An error's first line (node's module errors go on with the require stack).
  function why(e) {
    return String(e && e.message || e).split('\n')[0];
  }

  async function nodeParts() {
    var path = require('path'), fs = require('fs');
    var from = Module['veldrinNodeModules'] ? [Module['veldrinNodeModules']]
                                            : [typeof __dirname === 'string' ? __dirname : '.', process.cwd()];
    var resolve = function (name) { return require.resolve(name, {paths: from}); };
    var zxingJs = resolve('zxing-wasm/full'), zxingWasm = resolve('zxing-wasm/full/zxing_full.wasm');
    var zbarJs = resolve('@undecaf/zbar-wasm'), zbarWasm = resolve('@undecaf/zbar-wasm/dist/zbar.wasm');
    return {
      zxing: function () { return require(zxingJs); },
      zxingWasm: function () { return fs.readFileSync(zxingWasm); },
      zbar: function () { return require(zbarJs); },
      zbarWasm: function () { return fs.readFileSync(zbarWasm); },
      zxingUrl: path.dirname(zxingWasm) + path.sep,
      zbarUrl: path.dirname(zbarWasm) + path.sep,
    };
  }

  function loadScript(url) {
    if (typeof importScripts === 'function') {
      importScripts(url);
      return Promise.resolve();
    }
    return new Promise(function (resolve, reject) {
      var script = document.createElement('script');
      script.src = url;
      script.onload = function () { resolve(); };
      script.onerror = function () { reject(new Error('cannot load ' + url)); };
      document.head.appendChild(script);
    });
  }

  async function fetchBytes(url) {
    var response = await fetch(url, {credentials: 'same-origin'});
    if (!response.ok) throw new Error(url + ': ' + response.status + ' ' + response.statusText);
    return new Uint8Array(await response.arrayBuffer());
  }

  async function webParts() {
    var here = typeof self !== 'undefined' && self.location ? self.location.href : document.baseURI;
    var vendor = new URL(Module['veldrinVendorUrl'] || 'vendor/', here).href;
    if (!/\/$/.test(vendor)) vendor += '/';
    var zxingUrl = vendor + 'zxing-wasm/', zbarUrl = vendor + 'zbar-wasm/';
    return {
      zxing: async function () {
        if (typeof ZXingWASM === 'undefined') await loadScript(zxingUrl + 'index.js');
        return ZXingWASM;
      },
      zxingWasm: function () { return fetchBytes(zxingUrl + 'zxing_full.wasm'); },
      zbar: async function () {
        if (typeof zbarWasm === 'undefined') await loadScript(zbarUrl + 'index.js');
        return zbarWasm;
      },
      zbarWasm: function () { return fetchBytes(zbarUrl + 'zbar.wasm'); },
      zxingUrl: zxingUrl,
      zbarUrl: zbarUrl,
    };
  }

  // Module overrides for a reader's own emscripten module: the binary we read ourselves, and any
  // other file it might ask for from the same folder (never a CDN).
  function overrides(binary, folder) {
    return {wasmBinary: binary, locateFile: function (file) { return folder + file; }};
  }

  async function loadZxing(parts) {
    var zxing = await parts.zxing();
    var binary = await parts.zxingWasm();
    var module = await zxing.prepareZXingModule({overrides: overrides(binary, parts.zxingUrl), fireImmediately: true});
    if (typeof module.readBarcodesFromPixmap !== 'function' || typeof module.writeBarcodeFromText !== 'function')
      throw new Error('zxing-wasm has no readBarcodesFromPixmap/writeBarcodeFromText');
    readers.qrFormat = 1 << zxing.barcodeFormats.indexOf('QRCode');
    readers.zxingVersion = zxing.ZXING_WASM_VERSION;
    readers.zxing = module;
  }

  async function loadZbar(parts) {
    var zbar = await parts.zbar();
    var binary = await parts.zbarWasm();
    zbar.setModuleArgs(overrides(binary, parts.zbarUrl));
    var instance = await zbar.getInstance();
    if (typeof instance._Image_create !== 'function') throw new Error('zbar-wasm has no _Image_create');
    readers.zbar = instance;
  }

  async function load() {
    var parts;
    try {
      parts = inNode ? await nodeParts() : await webParts();
    } catch (e) {
      say('the QR readers cannot be found (' + why(e) + '): reading and making QR codes is unavailable');
      readers.failed = ['zxing-wasm', 'zbar-wasm'];
      return readers.failed;
    }
    var tries = [['zxing-wasm', loadZxing], ['zbar-wasm', loadZbar]].map(function (entry) {
      return entry[1](parts).catch(function (e) {
        say('the QR reader ' + entry[0] + ' cannot be loaded (' + why(e) + '): it is unavailable');
        readers.failed.push(entry[0]);
      });
    });
    await Promise.all(tries);
    return readers.failed;
  }

  Module['veldrinReadersReady'] = load();
  Module['preRun'] = [].concat(Module['preRun'] || []);
  Module['preRun'].push(function () {
    addRunDependency('veldrin-readers');
    Module['veldrinReadersReady'].then(function () { removeRunDependency('veldrin-readers'); });
  });
})();
