// The core in a Web Worker, so that the page never waits on it. The page sends requests
//   {id, op, ...}
// and gets one answer per request
//   {id, result}            result: the core's JSON answer (api.cpp), with `canvas` (the
//                           preview's RGBA pixels) and the members of the request's own kind
//   {id, error}             the request could not be carried out
// and, while a GIF is made, one message per composed frame
//   {type: 'frame', done, total, width, height, pixels}
//
// Requests (op): 'style' {index}; 'check-style'; 'import' {bytes, offered, answers};
// 'text' {text, level, answers}; 'generate' {answers}; 'animate' (the preview's frames, each
// {width, height, pixels, delay}). `answers` is a JSON object of the questions answered so far
// ({"CropToCode": true}); a result with `question` asks the page to ask it and send the same
// request again with the answer added. Nothing leaves this worker but these messages.
'use strict';

importScripts('veldrin-core.js');

// Where the style frames go in the core's in-memory file system: <program dir>/ImgRes/<n>/,
// as beside the desktop program.
const kProgramDir = '/veldrin';
const kInputDir = '/input';

let module = null;
let inputs = 0;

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
  for (const file of files) FS.writeFile(`${kProgramDir}/ImgRes/${file.style}/${file.name}`, await file.bytes);
  const info = call('veldrin_start', ['string'], [kProgramDir]);
  if (info.error) throw new Error(info.error);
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

const handlers = {
  info: () => call('veldrin_info'),
  style: (request) => call('veldrin_choose_style', ['number'], [request.index]),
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
    const result = call('veldrin_generate', ['string'], [request.answers || '{}']);
    if (result.saved && result.file) {
      result.gif = takeFile(result.file);
      transfer.push(result.gif);
    }
    return result;
  },
  animate(request, transfer) {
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
    const result = handler(request, transfer);
    postMessage({id: request.id, result: withCanvas(result, transfer)}, transfer);
  } catch (error) {
    postMessage({id: request.id, error: String(error && error.message || error)});
  }
};

ready.then((info) => postMessage({type: 'ready', info}),
           (error) => postMessage({type: 'failed', error: String(error && error.message || error)}));
