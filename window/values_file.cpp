#include "window/values_file.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

// The reading follows QSettings' own reader step by step (qsettings.cpp: readIniLine, readIniFile,
// readIniSection, iniUnescapedStringList, stringToVariant), quirks and all, so that a text means
// here what it meant to the versions that read it with QSettings:
//   - a line ends at a line break outside double quotes, or at a ";" outside them, which starts a
//     comment; a backslash keeps the character after it (a line break too) in the line;
//   - a key's value starts after the first "=" outside quotes; spaces and tabs around an unquoted
//     value are dropped, a quoted piece keeps them, and a "," outside quotes makes the value a
//     list;
//   - escapes are C's, with \x and octal numbers taken as UTF-16 code units;
//   - a whole value starting with "@" is a typed value (@String(...), @ByteArray(...), ...) unless
//     it starts with "@@", which stands for one "@".
// The writing follows iniEscapedString and variantToString the same way.

namespace tovr {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// What QSettings skips before a line: not the vertical tab or form feed that trimming drops.
bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int OctValue(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

std::string_view Trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The next line of `data` from `pos` on, comments skipped; `equals` is the place of its first "="
// outside quotes within the line, or kNone. False at the end of the text.
bool NextLine(std::string_view data, std::size_t& pos, std::string_view& line,
              std::size_t& equals) {
  equals = kNone;
  std::size_t start = pos;
  while (start < data.size() && IsLineSpace(data[start])) ++start;
  bool in_quotes = false;
  std::size_t i = start;
  while (i < data.size()) {
    const char ch = data[i++];
    if (ch == '=') {
      if (!in_quotes && equals == kNone) equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == start + 1) {
        ++start;
      } else if (!in_quotes) {
        --i;
        break;
      }
    } else if (ch == '\\') {
      if (i < data.size()) {
        const char escaped = data[i++];
        // A backslash before a line break of two characters keeps both.
        if (i < data.size() &&
            ((escaped == '\n' && data[i] == '\r') || (escaped == '\r' && data[i] == '\n')))
          ++i;
      }
    } else if (ch == '"') {
      in_quotes = !in_quotes;
    } else if (ch == ';') {
      if (i == start + 1) {
        while (i < data.size() && data[i] != '\n' && data[i] != '\r') ++i;
        while (i < data.size() && IsLineSpace(data[i])) ++i;
        start = i;
      } else if (!in_quotes) {
        --i;
        break;
      }
    }
  }
  pos = i;
  line = data.substr(start, i - start);
  if (equals != kNone) equals -= start;
  return !line.empty();
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  // A lone half of a surrogate pair is no character.
  if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void ChopTrailingSpaces(std::string& text, std::size_t limit) {
  while (text.size() > limit && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
}

// A key's value as QSettings takes it: a text, or something else (a list, a typed value).
struct Value {
  bool IsText = false;
  std::string Text;
};

// The unescaped text of a value, or nothing when it is a list.
std::optional<std::string> UnescapedText(std::string_view str) {
  static constexpr std::array<std::pair<char, char>, 11> kEscapes = {{{'a', '\a'},
                                                                      {'b', '\b'},
                                                                      {'f', '\f'},
                                                                      {'n', '\n'},
                                                                      {'r', '\r'},
                                                                      {'t', '\t'},
                                                                      {'v', '\v'},
                                                                      {'"', '"'},
                                                                      {'?', '?'},
                                                                      {'\'', '\''},
                                                                      {'\\', '\\'}}};
  std::string result;
  bool is_list = false;
  bool in_quotes = false;
  bool quoted = false;
  std::size_t i = 0;
  const auto skip_spaces = [&] {
    while (i < str.size() && (str[i] == ' ' || str[i] == '\t')) ++i;
  };
  skip_spaces();
  // Spaces before this place were written on purpose (escaped or quoted) and are kept.
  std::size_t keep = 0;
  // A value cut short by its last escape keeps its trailing spaces, as QSettings does.
  bool cut_short = false;
  while (i < str.size() && !cut_short) {
    const char ch = str[i];
    if (ch == '\\') {
      ++i;
      if (i >= str.size()) {
        cut_short = true;
        break;
      }
      const char code = str[i++];
      bool simple = false;
      for (const auto& [letter, meaning] : kEscapes) {
        if (code == letter) {
          result += meaning;
          simple = true;
          break;
        }
      }
      if (!simple) {
        const bool hex = code == 'x';
        if (hex && i >= str.size()) {
          cut_short = true;
          break;
        }
        if ((hex && IsHexDigit(str[i])) || (!hex && OctValue(code) >= 0)) {
          // A number of any length, kept as QSettings keeps it: one UTF-16 code unit.
          std::uint32_t number = hex ? 0 : static_cast<std::uint32_t>(OctValue(code));
          for (;;) {
            if (i >= str.size()) {
              cut_short = true;
              break;
            }
            const int digit = hex ? HexValue(str[i]) : OctValue(str[i]);
            if (digit < 0) break;
            number = (number << (hex ? 4 : 3)) + static_cast<std::uint32_t>(digit);
            ++i;
          }
          AppendUtf8(result, number & 0xFFFF);
        } else if (code == '\n' || code == '\r') {
          // A line continued on the next.
          if (i < str.size() && (str[i] == '\n' || str[i] == '\r') && str[i] != code) ++i;
        }
        // Any other escaped character is dropped.
      }
      keep = result.size();
    } else if (ch == '"') {
      ++i;
      quoted = true;
      in_quotes = !in_quotes;
      if (!in_quotes) {
        skip_spaces();
        keep = result.size();
      }
    } else if (ch == ',' && !in_quotes) {
      is_list = true;
      result.clear();
      quoted = false;
      ++i;
      skip_spaces();
      keep = 0;
    } else {
      std::size_t j = i + 1;
      while (j < str.size() && str[j] != '\\' && str[j] != '"' && str[j] != ',') ++j;
      result.append(str.substr(i, j - i));
      i = j;
    }
  }
  if (is_list) return std::nullopt;
  if (!quoted && !cut_short) ChopTrailingSpaces(result, keep);
  return result;
}

Value ValueOf(std::string_view raw) {
  std::optional<std::string> text = UnescapedText(raw);
  if (!text) return {};
  const std::string_view s = *text;
  if (!s.empty() && s.front() == '@') {
    if (s.back() == ')') {
      if (s.starts_with("@String(")) return {true, std::string(s.substr(8, s.size() - 9))};
      for (const std::string_view typed : {"@ByteArray(", "@Variant(", "@DateTime(", "@Rect(",
                                           "@Size(", "@Point(", "@Invalid()"}) {
        if (s.starts_with(typed)) return {};
      }
    }
    if (s.starts_with("@@")) return {true, std::string(s.substr(1))};
  }
  return {true, std::move(*text)};
}

// The keys of the [General] section, the later of two equal keys winning, as QSettings has them.
// False when the text is damaged: a section not closed.
bool ReadGeneralSection(std::string_view data, std::vector<std::pair<std::string, Value>>& keys) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  bool ok = true;
  // Keys before any section belong to [General] as well.
  bool general = true;
  std::size_t pos = 0;
  std::string_view line;
  std::size_t equals = kNone;
  while (NextLine(data, pos, line, equals)) {
    if (line.front() == '[') {
      std::size_t end = line.find(']');
      if (end == kNone) {
        ok = false;
        end = line.size();
      }
      general = EqualsIgnoringCase(Trimmed(line.substr(1, end - 1)), "general");
      continue;
    }
    // A line of no key is passed over: QSettings only found it when the section was read, after
    // the window had asked whether the file was sound.
    if (equals == kNone || !general) continue;
    keys.emplace_back(std::string(Trimmed(line.substr(0, equals))),
                      ValueOf(line.substr(equals + 1)));
  }
  return ok;
}

const Value* Find(const std::vector<std::pair<std::string, Value>>& keys, std::string_view key) {
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

void TakeCheck(const Value* value, bool& check) {
  if (value == nullptr || !value->IsText) return;
  if (value->Text == "true") check = true;
  if (value->Text == "false") check = false;
}

// QSettings' escaping of one text value, with the quotes it puts around it where needed.
void AppendEscaped(std::string& out, std::string_view text) {
  std::string value;
  // A text with a NUL, or starting with "@", would otherwise be read back as something else.
  if (text.find('\0') != kNone) {
    value = "@String(" + std::string(text) + ")";
  } else if (text.starts_with('@')) {
    value = "@" + std::string(text);
  } else {
    value = text;
  }
  const std::size_t start = out.size();
  bool needs_quotes = false;
  // After \0 or \x1f, a following hex digit would be read as part of the number.
  bool escape_next_if_digit = false;
  for (const char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == ';' || ch == ',' || ch == '=') needs_quotes = true;
    if (escape_next_if_digit && IsHexDigit(ch)) {
      char hex[8];
      const auto end = std::to_chars(hex, hex + sizeof hex, byte, 16).ptr;
      out += "\\x";
      out.append(hex, end);
      continue;
    }
    escape_next_if_digit = false;
    switch (ch) {
      case '\0':
        out += "\\0";
        escape_next_if_digit = true;
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '"':
      case '\\':
        out += '\\';
        out += ch;
        break;
      default:
        if (byte <= 0x1F) {
          char hex[8];
          const auto end = std::to_chars(hex, hex + sizeof hex, byte, 16).ptr;
          out += "\\x";
          out.append(hex, end);
          escape_next_if_digit = true;
        } else {
          // UTF-8 passes as it is, as Qt 6 writes it.
          out += ch;
        }
    }
  }
  if (needs_quotes || (out.size() > start && (out[start] == ' ' || out.back() == ' '))) {
    out.insert(start, 1, '"');
    out += '"';
  }
}

}  // namespace

std::optional<FormValues> ParseValuesFile(std::string_view text) {
  std::vector<std::pair<std::string, Value>> keys;
  if (!ReadGeneralSection(text, keys)) return std::nullopt;
  if (Find(keys, "Text1") == nullptr) return std::nullopt;
  FormValues values;
  for (int box = 0; box < 4; ++box) {
    const Value* value = Find(keys, "Text" + std::to_string(box + 1));
    if (value != nullptr && value->IsText) values.Texts[box] = value->Text;
  }
  if (const Value* option = Find(keys, "Option1"); option != nullptr && option->IsText) {
    const std::string& digits = option->Text;
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
      values.Option1 = number == 1 ? 1 : 0;
  }
  TakeCheck(Find(keys, "Check1"), values.Check1);
  TakeCheck(Find(keys, "Check2"), values.Check2);
  TakeCheck(Find(keys, "Check3"), values.Check3);
  return values;
}

std::string ValuesFileText(const FormValues& values) {
  // The keys in the order QSettings writes them: sorted.
  std::string text = "[General]\n";
  const std::pair<const char*, bool> checks[] = {
      {"Check1", values.Check1}, {"Check2", values.Check2}, {"Check3", values.Check3}};
  for (const auto& [key, check] : checks) {
    text += key;
    text += check ? "=true\n" : "=false\n";
  }
  text += "Option1=" + std::to_string(values.Option1) + "\n";
  for (int box = 0; box < 4; ++box) {
    text += "Text" + std::to_string(box + 1) + "=";
    AppendEscaped(text, values.Texts[box]);
    text += '\n';
  }
  return text;
}

}  // namespace tovr
