/*
 * Turns any bytes into text fit to show in a terminal, a table or a tooltip, or to put in JSON.
 * Every function walks the input one UTF-8 sequence at a time through SequenceLength, which also
 * turns down overlong forms, surrogates and values past U+10FFFF. AppendEscaped writes each
 * character as it is or as an escape, and the two Escape functions and ShortDisplayText build on
 * it. JsonString applies JSON's own escapes instead.
 */
#include "composer/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace veldrin {
namespace {

// The length of the UTF-8 sequence starting at text[i], 0 when it is not a valid one.
std::size_t SequenceLength(std::string_view text, std::size_t i, std::uint32_t* code_point) {
  // Bytes are read as unsigned char so that lead bytes of 0x80 and above compare correctly
  // whatever the sign of char.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  std::uint32_t cp = 0, min = 0;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms and surrogates are turned down: C0 80 decodes to 0, below its minimum 0x80, and
  // ED A0 80 decodes to U+D800; both give 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *code_point = cp;
  return n;
}

// Appends one character (or one byte that is not UTF-8), escaped as needed; the bytes it took.
// A message keeps its line breaks and backslashes.
std::size_t AppendEscaped(std::string& out, std::string_view text, std::size_t i, bool message = false) {
  char buf[16];
  std::uint32_t cp = 0;
  const std::size_t n = SequenceLength(text, i, &cp);
  if (n == 0) {
    // Only the one byte is escaped and consumed, so decoding starts again at the next byte. A
    // broken four-byte sequence gives \xNN for its lead byte, and its following bytes are escaped
    // one by one.
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[i]));
    out += buf;
    return 1;
  }
  // In a message a line break and a backslash are passed through unchanged, and every other
  // control is still escaped.
  if (message && (cp == '\n' || cp == '\\')) {
    out += static_cast<char>(cp);
  } else if (cp == '\n') {
    out += "\\n";
  } else if (cp == '\r') {
    out += "\\r";
  } else if (cp == '\t') {
    out += "\\t";
  } else if (cp == '\\') {
    out += "\\\\";
  } else if (cp < 0x20 || cp == 0x7F) {
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
    out += buf;
  } else if (cp >= 0x80 && cp <= 0x9F) {
    std::snprintf(buf, sizeof buf, "\\u{%02X}", static_cast<unsigned>(cp));
    out += buf;
  } else {
    out.append(text.substr(i, n));
  }
  return n;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += AppendEscaped(out, text, i);
  return out;
}

std::string EscapeControlsInMessage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += AppendEscaped(out, text, i, true);
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = SequenceLength(text, i, &cp);
    if (n == 0) {
      // Each invalid byte becomes its own replacement character, so the result stays valid UTF-8
      // and valid JSON.
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
          out += escaped;
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string ShortDisplayText(std::string_view text, std::size_t max_characters) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++characters) {
    // The limit is checked before the next character is added, so exactly max_characters
    // characters are kept, each escape counting as one. "abcd" with 3 gives "abc…", while "abc"
    // comes back whole with no ellipsis.
    if (characters == max_characters) return out + "…";
    i += AppendEscaped(out, text, i);
  }
  return out;
}

}  // namespace veldrin
