// Small text helpers of the window: wrapping, truncation and padding.
//
// Lengths are bytes of the UTF-8 text, so columns and line widths count the way the screens were
// designed. A cut never falls inside a UTF-8 character: it moves back to the start of the
// character it would split (ASCII text is cut exactly where asked). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::appcore {

// The largest n' <= n such that s[0, n') ends on a character boundary (n' = n when n >= size).
size_t utf8Floor(std::string_view s, size_t n);

// Packs the words of s (split at runs of white space) into lines of at most maxChars bytes
// (maxChars below 8 counts as 8), words joined by one space. A word longer than a line starts on a
// fresh line and is cut into line-long pieces; its last piece may be joined by the next words.
// Empty or blank text gives no lines.
std::vector<std::string> wrapLines(std::string_view s, int maxChars);

// The same packing with the line's room decided by `fits` (true when a line is short enough), so a
// caller can measure lines in the font they are drawn in. A word that does not fit on a line of
// its own is cut after its longest leading run of whole characters that fits, at least one
// character. `fits` must hold for a prefix whenever it holds for the longer text.
std::vector<std::string> wrapToFit(std::string_view s,
                                   const std::function<bool(std::string_view)>& fits);

// s cut to its first n bytes when longer (back to a character boundary), else s.
std::string trunc(std::string_view s, size_t n);

// s with spaces appended until it is at least n bytes long.
std::string padRight(std::string_view s, size_t n);

// An id longer than 11 bytes becomes its first 8 bytes (back to a character boundary) and "…".
std::string shortDep(std::string_view id);

}  // namespace tavix::appcore
