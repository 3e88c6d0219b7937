// The page: the window's controls, driven by the core in worker.js. Everything the window's
// handlers do happens in the worker; the page shows what they answer (the preview, the size
// caption, the message boxes) and asks their questions.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const main = $('main');
  const styleList = $('style');
  const sizeText = $('size');
  const fileInput = $('qr-file');
  const textButton = $('text-code');
  const generateButton = $('generate');
  const preview = $('preview');
  const playButton = $('play');
  const codeText = $('code-text');
  const progressBox = $('progress-box');
  const progress = $('progress');
  const progressLabel = $('progress-label');
  const result = $('result');
  const download = $('download');
  const resultGif = $('result-gif');
  const verdict = $('verdict');
  const status = $('status');
  const intervalBox = $('interval');
  const ownInput = $('own-file');
  const removeButton = $('own-remove');
  const placingBar = $('placing-bar');

  const kNothingPasted = '剪贴板中没有图片。';
  const kNothingDropped = '不能导入这种文件。';
  const kMaxTextCharacters = 4096;
  // The list's first entry of the user's own styles (after 样式三).
  const kFirstOwnStyle = 4;

  // --- The worker ---------------------------------------------------------------------------
  const worker = new Worker('worker.js');
  const waiting = new Map();
  let nextId = 1;
  let ready = false;

  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'frame') return showComposedFrame(message);
    if (message.type === 'ready') return started(message.info);
    if (message.type === 'failed') {
      status.textContent = '载入失败：' + message.error;
      main.setAttribute('aria-busy', 'false');
      return;
    }
    const entry = waiting.get(message.id);
    if (!entry) return;
    waiting.delete(message.id);
    if (message.error) entry.reject(new Error(message.error));
    else entry.resolve(message.result);
  };

  function request(op, fields) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, {resolve, reject});
      worker.postMessage(Object.assign({id, op}, fields || {}));
    });
  }

  // --- What the page shows ------------------------------------------------------------------
  let busy = false;        // a request is under way: paste, drop and the buttons wait
  let generating = false;  // a GIF is being made
  let styleChosen = false;
  let stillImage = null;   // the preview as the core last drew it
  let placing = null;      // the square being placed on the first frame of the user's animation
  // Whether the user typed into the interval box since the program last wrote it.
  let intervalTyped = false;

  function drawInto(canvas, picture) {
    if (!picture || picture.width <= 0 || picture.height <= 0) return null;
    if (canvas.width !== picture.width) canvas.width = picture.width;
    if (canvas.height !== picture.height) canvas.height = picture.height;
    const image = new ImageData(new Uint8ClampedArray(picture.pixels), picture.width, picture.height);
    canvas.getContext('2d').putImageData(image, 0, 0);
    return image;
  }

  function updateControls() {
    const off = !ready || busy || Boolean(placing);
    styleList.disabled = off;
    fileInput.disabled = off;
    textButton.disabled = off;
    generateButton.disabled = off;
    playButton.disabled = off && !playing;
    intervalBox.disabled = !ready;
    ownInput.disabled = off;
    removeButton.disabled = off || Number(styleList.value) < kFirstOwnStyle;
    $('place-ok').disabled = busy;
    $('place-cancel').disabled = busy;
    main.setAttribute('aria-busy', off ? 'true' : 'false');
  }

  // Shows what the core answered: the preview, the caption, what the import read, then the
  // message boxes one after another.
  async function show(answer) {
    if (answer.canvas) stillImage = drawInto(preview, answer.canvas);
    if (typeof answer.caption === 'string') sizeText.textContent = answer.caption;
    if (typeof answer.tooltip === 'string') {
      codeText.textContent = answer.tooltip;
      preview.title = answer.tooltip;
    }
    if (typeof answer.style_chosen === 'boolean') styleChosen = answer.style_chosen;
    if (Array.isArray(answer.own_styles)) listOwnStyles(answer.own_styles);
    if (typeof answer.style === 'number' && styleList.value !== String(answer.style)) {
      styleList.value = String(answer.style);
      updateControls();
    }
    if (typeof answer.interval === 'string') {
      intervalBox.value = answer.interval;
      intervalTyped = false;
    }
    // For whoever looks at the page from outside (the page test): whether a QR picture is held.
    if (typeof answer.qr_path === 'string') main.dataset.qr = answer.qr_path ? 'yes' : 'no';
    if (answer.error) await showMessage(answer.error);
    for (const text of answer.messages || []) await showMessage(text);
  }

  // Runs a request of the core, asking each question it comes back with and sending the request
  // again with the answers so far, until it is done. `first`: the first answer, already shown.
  async function run(op, fields, first) {
    const answers = {};
    let answer = first;
    for (;;) {
      if (!answer) {
        answer = await request(op, Object.assign({}, fields, {answers: JSON.stringify(answers)}));
        await show(answer);
      }
      if (!answer.question) return answer;
      answers[answer.question.id] = await askQuestion(answer.question, answer.question_canvas);
      answer = null;
    }
  }

  // One request at a time, with the controls off meanwhile.
  async function exclusive(work) {
    if (busy || !ready) return undefined;
    // A control that is disabled loses the focus: it gets it back afterwards, unless the work
    // put the focus somewhere else.
    const focused = document.activeElement;
    busy = true;
    updateControls();
    try {
      return await work();
    } catch (error) {
      await showMessage('出错了：' + error.message);
      return undefined;
    } finally {
      busy = false;
      updateControls();
      const lost = !document.activeElement || document.activeElement === document.body;
      if (lost && focused && focused !== document.body && document.contains(focused)) focused.focus();
      // Counts the requests finished, for the page test to wait on.
      main.dataset.calls = String(Number(main.dataset.calls || 0) + 1);
    }
  }

  // --- Boxes ----------------------------------------------------------------------------------
  const messageBox = $('message-box');
  const questionBox = $('question-box');

  // Opens a modal box and resolves with what closed it; the focus goes back where it was.
  function openBox(box, first, value) {
    const before = document.activeElement;
    return new Promise((resolve) => {
      box.onclose = () => {
        box.onclose = null;
        if (before && before.focus && document.contains(before)) before.focus();
        resolve(value(box.returnValue));
      };
      box.returnValue = '';
      box.showModal();
      first.focus();
    });
  }

  function showMessage(text) {
    $('message-text').textContent = text;
    $('message-ok').onclick = () => messageBox.close('ok');
    return openBox(messageBox, $('message-ok'), () => undefined);
  }

  // Yes or No; Esc is No. The crop question shows the whole picture with the square that Yes
  // would use outlined, as the window shows it on its canvas meanwhile.
  function askQuestion(question, picture) {
    $('question-text').textContent = question.text;
    const canvas = $('question-canvas');
    canvas.hidden = question.id !== 'CropToCode' || !picture;
    if (!canvas.hidden) drawInto(canvas, picture);
    $('question-yes').onclick = () => questionBox.close('yes');
    $('question-no').onclick = () => questionBox.close('no');
    const first = question.yes_by_default ? $('question-yes') : $('question-no');
    return openBox(questionBox, first, (value) => value === 'yes');
  }

  // --- Start ----------------------------------------------------------------------------------
  function started(info) {
    ready = true;
    status.textContent = info.readers ? '' : '提示：本页面暂时不能读取二维码，导入和生成后的检查会跳过。';
    if (info.download_name) download.download = info.download_name;
    updateControls();
    // The own styles kept in this browser; a message names the damaged ones.
    if (info.own) exclusive(() => show(info.own));
  }

  // The list's entries of the user's own styles, after 样式三, as the core lists them.
  function listOwnStyles(entries) {
    const listed = Array.from(styleList.options).filter((o) => Number(o.value) >= kFirstOwnStyle).map((o) => o.textContent);
    if (listed.join('\n') === entries.join('\n') && listed.length === entries.length) return;
    const chosen = styleList.value;
    for (const option of Array.from(styleList.options)) {
      if (Number(option.value) >= kFirstOwnStyle) option.remove();
    }
    entries.forEach((text, i) => {
      const option = document.createElement('option');
      option.value = String(kFirstOwnStyle + i);
      option.textContent = text;
      styleList.append(option);
    });
    styleList.value = Number(chosen) < kFirstOwnStyle + entries.length ? chosen : '0';
  }

  // --- The interval box ---------------------------------------------------------------------
  // Typed: digits and the minus sign only, as in the window (pasted text is not filtered).
  intervalBox.addEventListener('beforeinput', (event) => {
    if (event.inputType === 'insertText' && event.data && /[^0-9-]/.test(event.data)) event.preventDefault();
  });
  intervalBox.addEventListener('input', () => { intervalTyped = true; });
  const intervalFields = () => ({interval: intervalBox.value, typed: intervalTyped});

  // --- The style list -------------------------------------------------------------------------
  styleList.addEventListener('change', () => {
    stopPlaying();
    const index = Number(styleList.value);
    exclusive(async () => {
      await run('style', Object.assign({index}, intervalFields()));
    });
  });

  // --- Bringing a QR code in ------------------------------------------------------------------
  // A picture file's bytes through the import: `offered` for paste and drop, where a file that
  // is no picture keeps the code imported before.
  function importBytes(bytes, offered) {
    stopPlaying();
    return exclusive(async () => {
      await run('import', {bytes, offered});
    });
  }

  fileInput.addEventListener('change', async () => {
    const file = fileInput.files && fileInput.files[0];
    if (!file) return;
    const bytes = await file.arrayBuffer();
    fileInput.value = '';
    await importBytes(bytes, false);
  });

  // "没有选择样式" comes first, as in the window, before anything is read.
  async function styleIsChosen() {
    if (styleChosen) return true;
    await exclusive(async () => {
      await show(await request('check-style'));
    });
    return false;
  }

  async function takeOffered(file, nothingText) {
    if (busy || !ready || placing) return;
    if (!(await styleIsChosen())) return;
    if (!file) {
      await exclusive(() => showMessage(nothingText));
      return;
    }
    await importBytes(await file.arrayBuffer(), true);
  }

  // The first picture (or file) on the clipboard.
  function pastedFile(data) {
    if (!data) return null;
    for (const item of data.items || []) {
      if (item.kind === 'file' && item.type.startsWith('image/')) return item.getAsFile();
    }
    for (const item of data.items || []) {
      if (item.kind === 'file') return item.getAsFile();
    }
    return data.files && data.files.length ? data.files[0] : null;
  }

  document.addEventListener('paste', (event) => {
    // The text box pastes text, as edit boxes do.
    if (event.target && (event.target.tagName === 'TEXTAREA' || event.target.tagName === 'INPUT' &&
                         event.target.type === 'text')) return;
    if (document.querySelector('dialog[open]')) return;
    event.preventDefault();
    if (generating) return;
    takeOffered(pastedFile(event.clipboardData), kNothingPasted);
  });

  // Drag and drop anywhere on the page: files are taken, anything else is refused.
  const dropCover = $('drop-cover');
  let dragDepth = 0;
  const carriesFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types || []).includes('Files');
  document.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event) || generating || document.querySelector('dialog[open]')) return;
    event.preventDefault();
    ++dragDepth;
    dropCover.hidden = false;
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    const takes = carriesFiles(event) && !generating && !document.querySelector('dialog[open]');
    event.dataTransfer.dropEffect = takes ? 'copy' : 'none';
  });
  document.addEventListener('dragleave', () => {
    if (dragDepth > 0 && --dragDepth === 0) dropCover.hidden = true;
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    dropCover.hidden = true;
    // Text and web addresses are refused, as the pointer showed while dragging.
    if (!carriesFiles(event) || generating || document.querySelector('dialog[open]')) return;
    const item = event.dataTransfer.items && event.dataTransfer.items[0];
    const entry = item && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    const files = event.dataTransfer.files;
    // A dropped folder is no picture file.
    takeOffered(entry && entry.isDirectory ? null : files[0] || null, kNothingDropped);
  });

  // --- A code made from text -----------------------------------------------------------------
  const textBox = $('text-box');
  const textInput = $('text-input');
  const textLevel = $('text-level');
  const textError = $('text-error');
  const textCap = $('text-cap');

  // Line breaks and spaces at the end are left out of the code.
  const withoutTrailingSpace = (text) => text.replace(/[\s\u2028\u2029]+$/u, '');

  textInput.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    if (event.shiftKey || event.ctrlKey) {
      // A new line, for the rare text of several lines.
      event.preventDefault();
      const {selectionStart: start, selectionEnd: end, value} = textInput;
      if (value.length - (end - start) >= kMaxTextCharacters) return;
      textInput.value = value.slice(0, start) + '\n' + value.slice(end);
      textInput.selectionStart = textInput.selectionEnd = start + 1;
      return;
    }
    if (!event.altKey && !event.metaKey) {
      event.preventDefault();
      $('text-form').requestSubmit();
    }
  });
  textInput.addEventListener('paste', (event) => {
    const pasted = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
    const room = kMaxTextCharacters - (textInput.value.length - (textInput.selectionEnd - textInput.selectionStart));
    if (pasted.length > room) {
      textCap.textContent = `文字最多 ${kMaxTextCharacters} 个字符（一个二维码最多容纳 2953 个字节），多出的部分没有放进来。`;
      textCap.hidden = false;
    }
  });

  let lastText = '';
  let lastLevel = 'H';

  textButton.addEventListener('click', async () => {
    stopPlaying();
    if (busy || !ready) return;
    if (!(await styleIsChosen())) return;
    const shape = await request('check-style').catch(() => null);
    const size = shape && shape.code_size ? shape.code_size : null;
    $('text-note').textContent = size ? `二维码图片为 ${size[0]} × ${size[1]} 像素，即当前样式的二维码区域。` : '';
    textInput.value = lastText;
    textLevel.value = lastLevel;
    textError.textContent = '';
    textCap.hidden = true;
    textBox.returnValue = '';
    textBox.showModal();
    textInput.focus();
    textInput.select();
  });

  $('text-cancel').addEventListener('click', () => textBox.close('cancel'));
  textBox.addEventListener('close', () => textButton.focus());

  $('text-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const text = withoutTrailingSpace(textInput.value);
    const level = textLevel.value;
    textError.textContent = '';
    const answer = await exclusive(async () => {
      // Said in the box, which stays open: too long a text, modules too narrow.
      const first = await request('text', {text, level, answers: '{}'});
      if (first.text_error) return first;
      textBox.close('ok');
      await show(first);
      return run('text', {text, level}, first);
    });
    if (!answer) return;
    if (answer.text_error) {
      textError.textContent = answer.text_error;
      textInput.focus();
      return;
    }
    lastText = textInput.value;
    lastLevel = level;
    if (!document.activeElement || document.activeElement === document.body) textButton.focus();
  });

  // --- The animation preview -----------------------------------------------------------------
  let playing = null;  // {frames, index, timer}

  function stopPlaying() {
    if (!playing) return false;
    clearTimeout(playing.timer);
    playing = null;
    if (stillImage) preview.getContext('2d').putImageData(stillImage, 0, 0);
    playButton.textContent = '播放预览';
    playButton.setAttribute('aria-pressed', 'false');
    updateControls();
    return true;
  }

  function showNextFrame() {
    if (!playing) return;
    const frame = playing.frames[playing.index];
    playing.index = (playing.index + 1) % playing.frames.length;
    drawInto(preview, frame);
    playing.timer = setTimeout(showNextFrame, frame.delay);
  }

  async function startPlaying() {
    if (playing || busy || !ready) return;
    const answer = await exclusive(() => request('animate', {interval: intervalBox.value}));
    if (!answer) return;
    await show(answer);
    if (!answer.ok || !answer.frames.length) return;
    playing = {frames: answer.frames, index: 0, timer: 0};
    playButton.textContent = '停止预览';
    playButton.setAttribute('aria-pressed', 'true');
    updateControls();
    showNextFrame();
  }

  playButton.addEventListener('click', () => {
    if (!stopPlaying()) startPlaying();
  });
  preview.addEventListener('keydown', (event) => {
    if (placing) return;
    if (event.key === ' ') {
      event.preventDefault();
      if (!stopPlaying()) startPlaying();
    }
  });
  // Anything else the user does stops it: a click, a key, the wheel.
  preview.addEventListener('click', () => stopPlaying());
  document.addEventListener('keydown', (event) => {
    if (event.target !== preview || event.key !== ' ') stopPlaying();
  }, true);
  document.addEventListener('pointerdown', (event) => {
    if (event.target !== playButton && event.target !== preview) stopPlaying();
  }, true);
  document.addEventListener('wheel', () => stopPlaying(), {capture: true, passive: true});

  // --- Generation -------------------------------------------------------------------------------
  let gifUrl = null;

  function showComposedFrame(frame) {
    drawInto(preview, frame);
    progress.max = frame.total || 1;
    progress.value = frame.done;
    progressLabel.textContent = `正在生成：第 ${frame.done} / ${frame.total} 帧`;
  }

  function showVerdict(answer) {
    verdict.textContent = '';
    const check = answer.check;
    if (!answer.readers) {
      verdict.append(paragraph('本页面暂时不能读取二维码，没有逐帧检查。'));
      return;
    }
    if (!check || !check.ran) {
      verdict.append(paragraph('没有逐帧检查：导入的图片中没有识别到二维码。'));
      return;
    }
    const failed = new Set(check.failed);
    // Frames from check.unchecked_from on were not looked at (a budget stopped the read-back):
    // neither readable nor unreadable.
    const unchecked = check.unchecked_from > 0 ? check.unchecked_from : check.frames + 1;
    if (failed.size > 0) {
      verdict.append(paragraph(`注意：${check.frames} 帧中有 ${failed.size} 帧的二维码无法识别。`));
    } else {
      verdict.append(paragraph(unchecked > check.frames
        ? `每一帧都能识别为：${check.text}`
        : `已检查的每一帧都能识别为：${check.text}`));
    }
    if (check.unchecked) verdict.append(paragraph(check.unchecked));
    const list = document.createElement('ol');
    list.setAttribute('aria-label', '每一帧的识别结果');
    for (let n = 1; n <= check.frames; ++n) {
      const item = document.createElement('li');
      item.textContent = n >= unchecked ? `第 ${n} 帧：未检查`
        : failed.has(n) ? `第 ${n} 帧：无法识别` : `第 ${n} 帧：可以识别`;
      if (failed.has(n)) item.className = 'bad';
      list.append(item);
    }
    verdict.append(list);
  }

  function paragraph(text) {
    const p = document.createElement('p');
    p.textContent = text;
    return p;
  }

  generateButton.addEventListener('click', () => {
    stopPlaying();
    exclusive(async () => {
      generating = true;
      result.hidden = true;
      progress.value = 0;
      progressLabel.textContent = '正在生成…';
      progressBox.hidden = false;
      let answer;
      try {
        const answers = {};
        for (;;) {
          answer = await request('generate', {answers: JSON.stringify(answers), interval: intervalBox.value});
          // "生成完成" is said in the result below, with the verdict of every frame.
          const done = answer.saved ? answer.messages.filter((m) => !m.startsWith('生成完成')) : answer.messages;
          await show(Object.assign({}, answer, {messages: done}));
          if (!answer.question) break;
          answers[answer.question.id] = await askQuestion(answer.question, null);
        }
      } finally {
        generating = false;
        progressBox.hidden = true;
      }
      if (!answer.saved || !answer.gif) return;
      if (gifUrl) URL.revokeObjectURL(gifUrl);
      gifUrl = URL.createObjectURL(new Blob([answer.gif], {type: 'image/gif'}));
      download.href = gifUrl;
      download.download = answer.download_name;
      download.textContent = `保存动图（${answer.download_name}）`;
      resultGif.src = gifUrl;
      showVerdict(answer);
      result.hidden = false;
      $('done').focus();
    });
  });

  // --- The user's own animation as a style ------------------------------------------------------
  ownInput.addEventListener('change', async () => {
    const chosen = Array.from(ownInput.files || []);
    ownInput.value = '';
    if (!chosen.length || placing) return;
    stopPlaying();
    const files = [];
    for (const file of chosen) files.push({name: file.name, bytes: await file.arrayBuffer()});
    await exclusive(async () => {
      const answer = await run('own-read', {files});
      if (answer && answer.placing) startPlacing(answer.placing);
    });
  });

  // The square is the core's (the composer's placement): the page sends the pointer's and the
  // keys' steps, one at a time, and draws what comes back.
  let placeQueue = Promise.resolve();
  let pendingPointer = null;  // a drag or hover step not sent yet: only the latest point counts

  function startPlacing(answer) {
    const frame = answer.frame;
    placing = {
      width: answer.width,
      height: answer.height,
      image: new ImageData(new Uint8ClampedArray(frame.pixels), frame.width, frame.height),
      square: answer.placed.square,
      caption: sizeText.textContent,
      dragging: false,
    };
    sizeText.textContent = answer.placed.caption;
    // For whoever looks at the page from outside (the page test): the square as placed.
    main.dataset.square = answer.placed.square.join(',');
    preview.classList.add('placing');
    placingBar.hidden = false;
    main.dataset.placing = 'yes';
    updateControls();
    drawPlacing();
    preview.focus();
  }

  // The first frame with the square: a light wash, a blue outline between white lines, and a
  // handle at each corner (as the window draws it over its canvas).
  function drawPlacing() {
    if (!placing) return;
    if (preview.width !== placing.width) preview.width = placing.width;
    if (preview.height !== placing.height) preview.height = placing.height;
    const context = preview.getContext('2d');
    context.putImageData(placing.image, 0, 0);
    const [left, top, side] = placing.square;
    context.fillStyle = 'rgba(0, 100, 200, 0.16)';
    context.fillRect(left, top, side, side);
    context.lineWidth = 1;
    const frame = (inset, colour) => {
      context.strokeStyle = colour;
      context.strokeRect(left + inset + 0.5, top + inset + 0.5, side - 2 * inset - 1, side - 2 * inset - 1);
    };
    frame(-1, '#ffffff');
    frame(0, 'rgb(0, 100, 200)');
    frame(1, 'rgb(0, 100, 200)');
    frame(2, '#ffffff');
    const handle = 9;
    for (const [x, y] of [[left, top], [left + side, top], [left, top + side], [left + side, top + side]]) {
      context.fillStyle = 'rgb(0, 100, 200)';
      context.fillRect(x - 4, y - 4, handle, handle);
      context.strokeStyle = '#ffffff';
      context.strokeRect(x - 4 + 0.5, y - 4 + 0.5, handle - 1, handle - 1);
    }
  }

  const kCursors = {'move': 'move', 'top-left': 'nwse-resize', 'bottom-right': 'nwse-resize',
                    'top-right': 'nesw-resize', 'bottom-left': 'nesw-resize'};

  function placed(answer) {
    if (!placing || !answer || answer.error) return;
    placing.square = answer.square;
    main.dataset.square = answer.square.join(',');
    sizeText.textContent = answer.caption;
    preview.style.cursor = kCursors[answer.grip] || '';
    drawPlacing();
  }

  function placeStep(step, x, y) {
    placeQueue = placeQueue.then(() => request('own-place', {step, x, y})).then(placed, () => {});
    return placeQueue;
  }

  // Pointer moves come faster than the worker answers: only the latest is sent.
  function pointerStep(step, x, y) {
    if (pendingPointer) {
      Object.assign(pendingPointer, {step, x, y});
      return;
    }
    pendingPointer = {step, x, y};
    placeQueue = placeQueue.then(() => {
      const next = pendingPointer;
      pendingPointer = null;
      return request('own-place', next);
    }).then(placed, () => {});
  }

  // The frame pixel under the pointer (the canvas may be shown smaller than it is).
  function framePoint(event) {
    const box = preview.getBoundingClientRect();
    return {
      x: Math.floor((event.clientX - box.left - preview.clientLeft) * preview.width / preview.clientWidth),
      y: Math.floor((event.clientY - box.top - preview.clientTop) * preview.height / preview.clientHeight),
    };
  }

  preview.addEventListener('pointerdown', (event) => {
    if (!placing || event.button !== 0) return;
    event.preventDefault();
    preview.focus();
    preview.setPointerCapture(event.pointerId);
    placing.dragging = true;
    const at = framePoint(event);
    placeStep('begin', at.x, at.y);
  });
  preview.addEventListener('pointermove', (event) => {
    if (!placing) return;
    const at = framePoint(event);
    pointerStep(placing.dragging ? 'drag' : 'grip', at.x, at.y);
  });
  const endDrag = () => {
    if (!placing || !placing.dragging) return;
    placing.dragging = false;
    placeStep('end', 0, 0);
  };
  preview.addEventListener('pointerup', endDrag);
  preview.addEventListener('pointercancel', endDrag);

  const kArrows = {ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1]};

  // While placing, the keys are the square's wherever the focus is, except in the interval box:
  // arrows move it (10 pixels with Shift), Ctrl+arrows change its size, Enter keeps, Esc cancels.
  document.addEventListener('keydown', (event) => {
    if (!placing || busy || document.querySelector('dialog[open]') || event.target === intervalBox) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      confirmPlacing();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      cancelPlacing();
    } else if (kArrows[event.key]) {
      event.preventDefault();
      const step = event.shiftKey ? 10 : 1;
      const [dx, dy] = kArrows[event.key];
      placeStep(event.ctrlKey || event.metaKey ? 'resize' : 'move', dx * step, dy * step);
    }
  });

  function endPlacing() {
    placing = null;
    pendingPointer = null;
    preview.classList.remove('placing');
    preview.style.cursor = '';
    placingBar.hidden = true;
    delete main.dataset.placing;
    updateControls();
  }

  function confirmPlacing() {
    if (!placing || busy) return;
    exclusive(async () => {
      await placeQueue;
      const fields = intervalFields();
      endPlacing();
      await run('own-keep', fields);
      preview.focus();
    });
  }

  function cancelPlacing() {
    if (!placing || busy) return;
    const caption = placing.caption;
    exclusive(async () => {
      await placeQueue;
      endPlacing();
      await show(await request('own-cancel'));
      sizeText.textContent = caption;
      preview.focus();
    });
  }

  $('place-ok').addEventListener('click', confirmPlacing);
  $('place-cancel').addEventListener('click', cancelPlacing);

  removeButton.addEventListener('click', () => {
    stopPlaying();
    exclusive(async () => {
      await run('own-remove', intervalFields());
    });
  });

  updateControls();
})();
