// Runs veldrin-readers-test.js in this worker, as the page runs the core: its lines go to the page.
var Module = {
  arguments: ['/src'],
  print: function (line) { postMessage(line); },
  printErr: function (line) { postMessage(line); },
};
importScripts('veldrin-readers-test.js');
