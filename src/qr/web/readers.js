// The QR readers and writer of the browser build, called synchronously from src/qr.
//
// zxing-wasm (ZXing-C++) and zbar-wasm are WebAssembly modules of their own, with their own
// memories. readers_pre.js instantiates both before main() runs and leaves them in
// Module.veldrinReaders; the functions here copy our grey levels into their memory, call their
// synchronous entry points (an embind function of zxing-wasm, zbar-wasm's exports) and copy what
// they found back into ours. Whatever is allocated in our memory here (text, bytes, modules) is
// malloc'ed and the C++ caller frees it.
//
// A reader that could not be loaded is "not available" (veldrin_web_reader_ready), as a reader a
// native build is made without.

mergeInto(LibraryManager.library, {
  // 0: zxing-wasm (reading and writing), 1: zbar-wasm. 1 when it is loaded.
  veldrin_web_reader_ready: function (engine) {
    var readers = Module['veldrinReaders'];
    if (!readers) return 0;
    return (engine === 0 ? readers.zxing : readers.zbar) ? 1 : 0;
  },

  // Copies bytes (a Uint8Array) into our memory; 0 for none. The caller frees it. Throws
  // veldrinOutOfMemory when there is no room.
  $veldrinCopyIn__deps: ['malloc', '$veldrinOutOfMemory'],
  $veldrinCopyIn: function (bytes) {
    if (!bytes || bytes.length === 0) return 0;
    var ptr = _malloc(bytes.length);
    if (!ptr) throw veldrinOutOfMemory;
    HEAPU8.set(bytes, ptr);  // HEAPU8 read after malloc: the memory may have grown
    return ptr;
  },

  // Thrown inside these functions when memory runs out (ours or a reader's); they then return -1
  // and the C++ side throws std::bad_alloc, as the native libraries do. A JS exception must not
  // leave them: it would pass through our C++ frames without their destructors.
  $veldrinOutOfMemory: "new Error('out of memory')",

  // Reads the width x height grey levels at `lum` with ZXing-C++, QR codes only: the normal pass
  // or (harder != 0) the harder pass that also tries the picture turned. On a find: returns 1 and
  // fills corners (8 doubles: top-left, top-right, bottom-right, bottom-left x and y, in the
  // symbol's own order) and info (6 int32: text pointer and length, bytes pointer and length,
  // version, error correction letter). 0 when nothing is found, -1 when memory ran out.
  veldrin_zxing_read__deps: ['$veldrinCopyIn', 'free'],
  veldrin_zxing_read: function (lum, width, height, harder, corners, info) {
    var readers = Module['veldrinReaders'];
    var zx = readers && readers.zxing;
    if (!zx || width <= 0 || height <= 0) return 0;
    var n = width * height;
    var found = null;
    var buffer = zx._malloc(n * 4);
    if (!buffer) return -1;
    try {
      // zxing-wasm reads RGBA pixels; grey ones (r = g = b) give back exactly these grey levels.
      var src = HEAPU8.subarray(lum, lum + n);
      var rgba = new Uint32Array(zx.HEAPU8.buffer, buffer, n);
      for (var i = 0; i < n; ++i) rgba[i] = 0xFF000000 | src[i] * 0x010101;
      // The options of our native reading with ZXing-C++ 1.4: QR codes, one symbol, downscaling as
      // its default, the text as the symbol's bytes decoded (ECI or a guessed character set). No
      // inverted try here: the caller inverts the picture itself, only when asked to.
      var results = zx.readBarcodesFromPixmap(buffer, width, height, {
        formats: readers.qrFormat, tryHarder: !!harder, tryRotate: !!harder, tryInvert: false,
        tryDownscale: true, tryDenoise: false, binarizer: 0 /* LocalAverage */, isPure: false,
        downscaleThreshold: 500, downscaleFactor: 3, minLineCount: 2, maxNumberOfSymbols: 1,
        tryCode39ExtendedMode: false, returnErrors: false, eanAddOnSymbol: 0 /* Ignore */,
        textMode: 0 /* Plain */, characterSet: 0 /* Unknown: guess */
      });
      try {
        for (var k = 0; k < results.size() && !found; ++k) {
          var r = results.get(k);
          if (r.isValid && r.format === readers.qrFormat) found = r;
        }
      } finally {
        results.delete();
      }
    } catch (e) {
      // The library gave up on this picture: nothing is found, as natively.
      found = null;
    } finally {
      zx._free(buffer);
    }
    if (!found) return 0;
    var utf8 = new TextEncoder().encode(found.text), raw = new Uint8Array(found.bytes);
    var text = 0, bytes = 0;
    try {
      text = veldrinCopyIn(utf8);
      bytes = veldrinCopyIn(raw);
    } catch (e) {
      if (text) _free(text);
      return -1;
    }
    var p = found.position;
    var points = [p.topLeft, p.topRight, p.bottomRight, p.bottomLeft];
    for (var c = 0; c < 4; ++c) {
      HEAPF64[(corners >> 3) + 2 * c] = points[c].x;
      HEAPF64[(corners >> 3) + 2 * c + 1] = points[c].y;
    }
    var out = info >> 2;
    HEAP32[out] = text;
    HEAP32[out + 1] = text ? utf8.length : 0;
    HEAP32[out + 2] = bytes;
    HEAP32[out + 3] = bytes ? raw.length : 0;
    HEAP32[out + 4] = parseInt(found.version, 10) || 0;
    HEAP32[out + 5] = found.ecLevel && found.ecLevel.length === 1 ? found.ecLevel.charCodeAt(0) : 0;
    return 1;
  },

  // Scans the width x height grey levels at `lum` with zbar for a QR code, as zbarimg does. On a
  // find: returns 1 and fills points (8 int32: the outline's four points as zbar gives them, x and
  // y) and info (int32: text pointer and length, number of points). 0 when nothing is found, -1
  // when memory ran out.
  veldrin_zbar_scan__deps: ['$veldrinCopyIn', '$veldrinOutOfMemory'],
  veldrin_zbar_scan: function (lum, width, height, points, info) {
    var readers = Module['veldrinReaders'];
    var zb = readers && readers.zbar;
    if (!zb || width <= 0 || height <= 0) return 0;
    var n = width * height;
    var ZBAR_NONE = 0, ZBAR_QRCODE = 64, ZBAR_CFG_ENABLE = 0, Y800 = 0x30303859;
    var scanner = zb._ImageScanner_create();
    if (!scanner) return -1;
    var image = 0, data = null, outline = [];
    try {
      zb._ImageScanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
      zb._ImageScanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
      var buffer = zb._malloc(n);
      if (!buffer) throw veldrinOutOfMemory;
      zb.HEAPU8.set(HEAPU8.subarray(lum, lum + n), buffer);
      // The image owns the buffer from here: destroying it frees it.
      image = zb._Image_create(width, height, Y800, buffer, n, 0);
      if (zb._ImageScanner_scan(scanner, image) > 0) {
        // zbar's symbol records, as zbar-wasm's own ZBarSymbol reads them (32-bit words): the
        // set's first symbol at word 2; a symbol's type at 0, data length at 4, data at 5,
        // number of points at 7, points at 8, next symbol at 11.
        var u32 = new Uint32Array(zb.HEAPU8.buffer), i32 = new Int32Array(zb.HEAPU8.buffer);
        var set = zb._Image_get_symbols(image);
        for (var sym = set ? u32[(set >> 2) + 2] : 0; sym; sym = u32[(sym >> 2) + 11]) {
          var s = sym >> 2;
          if (u32[s] !== ZBAR_QRCODE) continue;
          data = zb.HEAPU8.slice(u32[s + 5], u32[s + 5] + u32[s + 4]);
          var count = u32[s + 7], pts = u32[s + 8] >> 2;
          for (var k = 0; k < count && k < 4; ++k) outline.push(i32[pts + 2 * k], i32[pts + 2 * k + 1]);
          break;
        }
      }
    } catch (e) {
      if (e === veldrinOutOfMemory) return -1;
      data = null;  // zbar gave up on this picture
    } finally {
      if (image) zb._Image_destory(image);
      zb._ImageScanner_destory(scanner);
    }
    if (!data) return 0;
    var text;
    try {
      text = veldrinCopyIn(data);
    } catch (e) {
      return -1;
    }
    for (var j = 0; j < outline.length; ++j) HEAP32[(points >> 2) + j] = outline[j];
    var out = info >> 2;
    HEAP32[out] = text;
    HEAP32[out + 1] = text ? data.length : 0;
    HEAP32[out + 2] = outline.length / 2;
    return 1;
  },

  // Makes the QR symbol for the UTF-8 text at text (length bytes) at the error correction level
  // `level` ('L', 'M', 'Q' or 'H' as a character code) with zxing-wasm's writer. Returns a malloc'ed
  // modules x modules array, one byte a module, 1 for dark, and sets *modules. Returns 0 with
  // *modules 0 when the writer refuses the text (too long for the level), with *modules -1 when
  // the writer is not loaded, with *modules -2 when memory ran out.
  veldrin_zxing_encode__deps: ['$veldrinCopyIn'],
  veldrin_zxing_encode: function (text, length, level, modules) {
    var readers = Module['veldrinReaders'];
    var zx = readers && readers.zxing;
    HEAP32[modules >> 2] = -1;
    if (!zx) return 0;
    HEAP32[modules >> 2] = 0;
    var content = new TextDecoder('utf-8').decode(HEAPU8.slice(text, text + length));
    var result;
    try {
      result = zx.writeBarcodeFromText(content, {
        format: readers.qrFormat, readerInit: false, forceSquareDataMatrix: false,
        ecLevel: String.fromCharCode(level), scale: 1, sizeHint: 0, rotate: 0, withHRT: false,
        withQuietZones: false, options: ''
      });
    } catch (e) {
      return 0;
    }
    if (!result || result.error || !result.symbol || !result.symbol.data) return 0;
    // The symbol comes as grey levels, one a module, 0 for dark, with the writer's quiet zone
    // around it. The dark modules' box is the symbol: its finder patterns fill three corners.
    var sym = result.symbol, w = sym.width, h = sym.height, px = sym.data;
    var left = w, top = h, right = -1, bottom = -1;
    for (var y = 0; y < h; ++y) {
      for (var x = 0; x < w; ++x) {
        if (px[y * w + x] >= 128) continue;
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        if (y > bottom) bottom = y;
      }
    }
    var side = right - left + 1;
    if (right < 0 || bottom - top + 1 !== side || side < 21 || side > 177 || (side - 17) % 4 !== 0) return 0;
    var dark = new Uint8Array(side * side);
    for (var yy = 0; yy < side; ++yy)
      for (var xx = 0; xx < side; ++xx) dark[yy * side + xx] = px[(top + yy) * w + left + xx] < 128 ? 1 : 0;
    var ptr;
    try {
      ptr = veldrinCopyIn(dark);
    } catch (e) {
      HEAP32[modules >> 2] = -2;
      return 0;
    }
    HEAP32[modules >> 2] = side;
    return ptr;
  },
});
