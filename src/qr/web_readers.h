// The browser build's readers and writer: functions of web/readers.js (a JS library linked into
// every program that links veldrin_qr), which call zxing-wasm and zbar-wasm synchronously. Text,
// bytes and modules they hand back are malloc'ed in our memory; the caller frees them. -1 from a
// reading means memory ran out (ours or the reader's).
#pragma once

#include <cstdint>

extern "C" {

// 1 when the reader was loaded: 0 zxing-wasm (reading and writing), 1 zbar-wasm.
int veldrin_web_reader_ready(int engine);

// ZXing-C++ on width x height grey levels, QR codes only; harder: the harder pass (turned
// pictures too). corners: 8 doubles (top-left, top-right, bottom-right, bottom-left, x then y);
// info: text pointer, text length, bytes pointer, bytes length, version, error correction letter.
int veldrin_zxing_read(const std::uint8_t* lum, int width, int height, int harder, double* corners,
                       std::int32_t* info);

// zbar on width x height grey levels, QR codes only. points: 8 int32 (the outline as zbar gives
// it); info: text pointer, text length, number of points.
int veldrin_zbar_scan(const std::uint8_t* lum, int width, int height, std::int32_t* points, std::int32_t* info);

// The symbol for UTF-8 text at level 'L', 'M', 'Q' or 'H': modules x modules bytes, 1 for dark.
// Null with *modules 0 (refused: too long), -1 (writer not loaded) or -2 (out of memory).
std::uint8_t* veldrin_zxing_encode(const char* text, int length, int level, int* modules);

}
