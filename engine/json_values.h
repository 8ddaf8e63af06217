// What the journal's lines and the plans have in common as JSON: how deep a text nests, counted
// before it is parsed (a text built to exhaust the parser's stack is refused unread), and names and
// hashes as values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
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

// Names and texts are bytes, and JSON is UTF-8: one that is not UTF-8 is kept as an object holding
// the array of its bytes, so that the very file is found again. On Windows they are in the code
// page, and JSON holds them as the characters they are (a JSON name with a character the code page
// lacks is read as its stand-in, "<U+03A3>", which opens nothing); only one that is not text in the
// code page is kept as its bytes.
nlohmann::json NameToJson(std::string_view name);
// The name `value` holds, as NameToJson wrote it (and as the journal's earlier format wrote it,
// with a "subtype" beside the bytes); false when it holds none.
bool NameFromJson(const nlohmann::json& value, std::string& out);
// Whether `value` is a text hash as the journal and plans write them (32 hexadecimal digits).
bool IsHash(const nlohmann::json& value);

}  // namespace tovr
