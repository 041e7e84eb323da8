#include "appcore/text_kit.h"

#include <utility>
#include <vector>

#include "base/text.h"

namespace tavix::appcore {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte length of the longest prefix of `word` made of whole characters that `fits` accepts;
// the first character when none does, so a cut always makes progress.
size_t longestFit(std::string_view word, const std::function<bool(std::string_view)>& fits) {
  std::vector<size_t> ends;  // byte offsets just after each character
  for (size_t i = 1; i <= word.size(); ++i) {
    if (utf8Floor(word, i) == i) ends.push_back(i);
  }
  size_t lo = 0;  // ends[0, lo) fit
  size_t hi = ends.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (fits(word.substr(0, ends[mid]))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == 0 ? ends.front() : ends[lo - 1];
}

}  // namespace

size_t utf8Floor(std::string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  // Step back over at most three continuation bytes; text that is not UTF-8 (a run of more
  // continuation bytes) is cut where asked rather than lost.
  size_t cut = n;
  for (int i = 0; i < 3 && cut > 0 && isContinuation(static_cast<unsigned char>(s[cut])); ++i) {
    --cut;
  }
  if (isContinuation(static_cast<unsigned char>(s[cut]))) return n;
  return cut;
}

std::vector<std::string> wrapLines(std::string_view s, int maxChars) {
  const size_t limit = maxChars < 8 ? 8 : static_cast<size_t>(maxChars);
  return wrapToFit(s, [limit](std::string_view line) { return line.size() <= limit; });
}

std::vector<std::string> wrapToFit(std::string_view s,
                                   const std::function<bool(std::string_view)>& fits) {
  std::vector<std::string> lines;
  std::string line;
  size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && base::IsSpace(s[pos])) ++pos;
    size_t end = pos;
    while (end < s.size() && !base::IsSpace(s[end])) ++end;
    if (end == pos) break;
    std::string_view word = s.substr(pos, end - pos);
    pos = end;

    while (!fits(word)) {
      if (!line.empty()) lines.push_back(std::exchange(line, {}));
      const size_t piece = longestFit(word, fits);
      if (piece == word.size()) break;
      lines.emplace_back(word.substr(0, piece));
      word.remove_prefix(piece);
    }
    if (line.empty()) {
      line = word;
    } else if (std::string joined = line + ' ' + std::string(word); fits(joined)) {
      line = std::move(joined);
    } else {
      lines.push_back(std::exchange(line, std::string(word)));
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string trunc(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  return std::string(s.substr(0, utf8Floor(s, n)));
}

std::string padRight(std::string_view s, size_t n) {
  std::string out(s);
  if (out.size() < n) out.append(n - out.size(), ' ');
  return out;
}

std::string shortDep(std::string_view id) {
  if (id.size() <= 11) return std::string(id);
  return std::string(id.substr(0, utf8Floor(id, 8))) + "\u2026";
}

}  // namespace tavix::appcore
