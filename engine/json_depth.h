// How deep a JSON text nests, counted before it is parsed: a plan or a journal line built to
// exhaust the parser's stack is refused unread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tovr {

// The deepest nesting of objects and arrays in `text`; the count stops once it passes `most_taken`,
// so that a hostile text costs no more than a short one.
inline int JsonDepth(std::string_view text, int most_taken) {
  int depth = 0;
  int most = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      most = std::max(most, ++depth);
      if (most > most_taken) return most;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return most;
}

}  // namespace tovr
