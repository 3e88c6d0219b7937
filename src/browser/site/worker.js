// The core in a Web Worker, so that the page never waits on it. The page sends requests
//   {id, op, ...}
// and gets one answer per request
//   {id, result}            result: the core's JSON answer (api.cpp), with `canvas` (the
//                           preview's RGBA pixels) and the members of the request's own kind
//   {id, error}             the request could not be carried out
// and, while a GIF is made, one message per composed frame
//   {type: 'frame', done, total, width, height, pixels}
//
// Requests (op): 'style' {index, interval, typed}; 'check-style'; 'import' {bytes, offered,
// answers}; 'text' {text, level, answers}; 'generate' {answers, interval}; 'animate' {interval}
// (the preview's frames, each {width, height, pixels, delay}); the user's own animation as a
// style: 'own-read' {files: [{name, bytes}]} (one animation, or still pictures as a folder's
// frames; the answer's `placing` has the first frame in `frame`), 'own-place' {step, x, y},
// 'own-keep' {interval, typed}, 'own-cancel', 'own-remove' {answers, interval, typed}.
// `interval` is what the interval box holds, `typed` whether the user typed into it since the
// program last wrote it. `answers` is a JSON object of the questions answered so far
// ({"CropToCode": true}); a result with `question` asks the page to ask it and send the same
// request again with the answer added. Nothing leaves this worker but these messages.
'use strict';

importScripts('veldrin-core.js');

// Where the style frames go in the core's in-memory file system: <program dir>/ImgRes/<n>/,
// as beside the desktop program.
const kProgramDir = '/veldrin';
const kInputDir = '/input';
// The user's own styles: kept in the browser's IndexedDB for this page's origin, so that they
// are listed again after a reload.
const kOwnDir = '/own';
const kAnimationDir = '/animation';

let module = null;
let inputs = 0;
let persistent = false;

// Writes the own styles folder through to IndexedDB (or reads it from there: `populate`).
function syncOwn(populate) {
  if (!persistent) return Promise.resolve();
  return new Promise((resolve) => {
    module.FS.syncfs(populate, (error) => {
      // Not kept across reloads then, but still usable now.
      if (error) console.warn('the own styles could not be synchronised: ' + error);
      resolve();
    });
  });
}

function call(name, types, args) {
  const text = module.ccall(name, 'string', types || [], args || []);
  return JSON.parse(text);
}

// The RGBA pixels the core describes ({width, height, ptr, length}), copied out of its memory.
function pixelsOf(description) {
  const bytes = module.HEAPU8.slice(description.ptr, description.ptr + description.length);
  return {width: description.width, height: description.height, pixels: bytes.buffer};
}

function canvas(which) {
  return pixelsOf(call('veldrin_canvas', ['number'], [which]));
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(url + ': ' + response.status);
  return new Uint8Array(await response.arrayBuffer());
}

const ready = (async () => {
  const list = await (await fetch('styles/frames.json')).json();
  const files = [];
  for (const style of Object.keys(list)) {
    for (const name of list[style]) files.push({style, name, bytes: fetchBytes(`styles/${style}/${name}`)});
  }
  module = await createVeldrinCore({
    onFrameComposed(done, total, ptr, length, width, height) {
      const pixels = module.HEAPU8.slice(ptr, ptr + length).buffer;
      postMessage({type: 'frame', done, total, width, height, pixels}, [pixels]);
    },
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
  });
  const FS = module.FS;
  for (const style of Object.keys(list)) FS.mkdirTree(`${kProgramDir}/ImgRes/${style}`);
  FS.mkdirTree(kInputDir);
  FS.mkdirTree(kAnimationDir);
  FS.mkdirTree(kOwnDir);
  if (typeof indexedDB !== 'undefined' && FS.filesystems && FS.filesystems.IDBFS) {
    try {
      FS.mount(FS.filesystems.IDBFS, {}, kOwnDir);
      persistent = true;
    } catch (error) {
      console.warn('the own styles are kept for this visit only: ' + error);
    }
  }
  await syncOwn(true);
  for (const file of files) FS.writeFile(`${kProgramDir}/ImgRes/${file.style}/${file.name}`, await file.bytes);
  const info = call('veldrin_start', ['string'], [kProgramDir]);
  if (info.error) throw new Error(info.error);
  info.own = call('veldrin_load_own_styles', ['string'], [kOwnDir]);
  return info;
})();

// Removes the pictures brought in earlier, except the one the core now holds as the QR picture.
function forgetInputs(keep) {
  const FS = module.FS;
  for (const name of FS.readdir(kInputDir)) {
    const path = `${kInputDir}/${name}`;
    if (name !== '.' && name !== '..' && path !== keep) FS.unlink(path);
  }
}

// A generation's GIF, read out of the in-memory file system and removed there.
function takeFile(path) {
  const FS = module.FS;
  const bytes = FS.readFile(path);
  FS.unlink(path);
  FS.rmdir(path.slice(0, path.lastIndexOf('/')));
  return bytes.buffer;
}

function withCanvas(result, transfer) {
  result.canvas = canvas(0);
  transfer.push(result.canvas.pixels);
  if (result.question) {
    result.question_canvas = canvas(1);
    transfer.push(result.question_canvas.pixels);
  }
  return result;
}

function tellInterval(request) {
  if (typeof request.interval === 'string') call('veldrin_set_interval', ['string'], [request.interval]);
}

// A file name as a name in the file system: no folders, nothing hidden.
function plainName(name, n) {
  const plain = String(name || '').replace(/[\/\u0000]/g, '_').replace(/^\.+/, '');
  return plain || `picture-${n}`;
}

function removeTree(path) {
  const FS = module.FS;
  for (const name of FS.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const inner = `${path}/${name}`;
    if (FS.isDir(FS.stat(inner).mode)) removeTree(inner);
    else FS.unlink(inner);
  }
  FS.rmdir(path);
}

const handlers = {
  info: () => call('veldrin_info'),
  style: (request) => call('veldrin_choose_style', ['number', 'string', 'number'],
                           [request.index, request.interval || '', request.typed ? 1 : 0]),
  'own-read'(request, transfer) {
    // The files go into a folder of their own: one animation, or still pictures that are the
    // frames of a folder (a still picture chosen stands for its folder, as in the window).
    const folder = `${kAnimationDir}/${++inputs}`;
    module.FS.mkdirTree(folder);
    const names = [];
    try {
      request.files.forEach((file, n) => {
        const name = plainName(file.name, n + 1);
        module.FS.writeFile(`${folder}/${name}`, new Uint8Array(file.bytes));
        names.push(name);
      });
      const one = names.length === 1;
      const result = call('veldrin_read_animation', ['string', 'string', 'number'],
                          [one ? `${folder}/${names[0]}` : folder, request.files[0].name || names[0], 1]);
      if (result.placing) {
        result.placing.frame = pixelsOf(call('veldrin_canvas', ['number'], [2]));
        transfer.push(result.placing.frame.pixels);
      }
      return result;
    } finally {
      // The frames are the import's own copies now.
      removeTree(folder);
    }
  },
  'own-place': (request) => call('veldrin_place', ['string', 'number', 'number'],
                                 [request.step, request.x | 0, request.y | 0]),
  async 'own-keep'(request) {
    const result = call('veldrin_place_confirm', ['string', 'number'], [request.interval || '', request.typed ? 1 : 0]);
    await syncOwn(false);
    return result;
  },
  'own-cancel': () => call('veldrin_place_cancel'),
  async 'own-remove'(request) {
    const result = call('veldrin_remove_own_style', ['string', 'string', 'number'],
                        [request.answers || '{}', request.interval || '', request.typed ? 1 : 0]);
    if (typeof result.removed === 'number') await syncOwn(false);
    return result;
  },
  'check-style': () => call('veldrin_check_style'),
  import(request) {
    const path = `${kInputDir}/${++inputs}`;
    module.FS.writeFile(path, new Uint8Array(request.bytes));
    const result = call('veldrin_import', ['string', 'number', 'string'],
                        [path, request.offered ? 1 : 0, request.answers || '{}']);
    // A question leaves nothing changed: the page sends the picture again with the answer.
    forgetInputs(result.qr_path);
    return result;
  },
  text: (request) => call('veldrin_text_code', ['string', 'string', 'string'],
                          [request.text, request.level || 'H', request.answers || '{}']),
  generate(request, transfer) {
    tellInterval(request);
    const result = call('veldrin_generate', ['string'], [request.answers || '{}']);
    if (result.saved && result.file) {
      result.gif = takeFile(result.file);
      transfer.push(result.gif);
    }
    return result;
  },
  animate(request, transfer) {
    tellInterval(request);
    const started = call('veldrin_preview_start');
    const frames = [];
    if (started.ok) {
      for (let i = 0; i < started.frames; ++i) {
        const next = call('veldrin_preview_next');
        const frame = canvas(0);
        frame.delay = next.delay;
        frames.push(frame);
        transfer.push(frame.pixels);
      }
      call('veldrin_preview_stop');
    }
    started.frames = frames;
    return started;
  },
};

onmessage = async (event) => {
  const request = event.data;
  try {
    await ready;
    const handler = handlers[request.op];
    if (!handler) throw new Error('unknown request ' + request.op);
    const transfer = [];
    const result = await handler(request, transfer);
    if (request.op === 'own-place') {
      postMessage({id: request.id, result});
      return;
    }
    postMessage({id: request.id, result: withCanvas(result, transfer)}, transfer);
  } catch (error) {
    postMessage({id: request.id, error: String(error && error.message || error)});
  }
};

ready.then((info) => postMessage({type: 'ready', info}),
           (error) => postMessage({type: 'failed', error: String(error && error.message || error)}));
