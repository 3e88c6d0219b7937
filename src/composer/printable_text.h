// A code's text shown to people: in a terminal, a table or a tooltip. A code may hold anything,
// escape sequences that retitle or clear a terminal among it, so control characters are shown
// escaped wherever its text is shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veldrin {

// Control characters (C0, DEL, and the C1 range U+0080..U+009F) as \n, \r, \t, \xNN or \u{NN};
// a backslash as \\. Bytes that are not UTF-8 are shown as \xNN. Everything else as it is.
std::string EscapeControls(std::string_view text);

// The same for a message of several lines: its line breaks stay line breaks, and backslashes stay
// as they are (a message's own text is not a code's, and a path may hold one).
std::string EscapeControlsInMessage(std::string_view text);

// `text` as a JSON string, quotes included: UTF-8 passed through; quotes, backslashes and control
// characters (C0, DEL and C1) escaped; each byte that is not UTF-8 (a code's text may be anything) as \ufffd, so
// that the result is always valid JSON.
std::string JsonString(std::string_view text);

// EscapeControls, cut after `max_characters` characters (not bytes) with "…" when it is longer.
std::string ShortDisplayText(std::string_view text, std::size_t max_characters);

}  // namespace veldrin
