// The words that name the values of a small enum where they are shown, logged, saved or parsed:
// one table per enum, read both ways. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavix::appcore {

template <class E>
struct EnumWord {
  E value;
  std::string_view word;
};

// The word of `value`; empty when the table has none.
template <class E, size_t N>
constexpr std::string_view wordOf(const EnumWord<E> (&table)[N], E value) {
  for (const auto& entry : table) {
    if (entry.value == value) return entry.word;
  }
  return {};
}

// The value the word names exactly; nullopt for any other text.
template <class E, size_t N>
constexpr std::optional<E> valueOf(const EnumWord<E> (&table)[N], std::string_view word) {
  for (const auto& entry : table) {
    if (entry.word == word) return entry.value;
  }
  return std::nullopt;
}

}  // namespace tavix::appcore
