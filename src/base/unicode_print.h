// Which code points are shown as themselves in quoted text.
#pragma once

namespace tavix::base {

// True for letters, marks, numbers, punctuation, symbols and the ASCII space; false for
// controls, format characters, other spaces and separators, surrogates, private use and
// unassigned code points. Pure; any thread.
bool IsPrintRune(char32_t r);

}  // namespace tavix::base
