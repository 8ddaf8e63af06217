#include "engine/unified_diff.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovr {
namespace {

constexpr std::size_t kContext = 3;
// Past this many differences between the middles of two texts, the rest of the middle is shown as
// removed and added whole: still a correct diff, only not the shortest, and no file costs minutes.
constexpr std::size_t kMostDifferences = 4096;

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

enum class Op : unsigned char { Same, Removed, Added };

struct Step {
  Op op;
  std::size_t old_line;  // index in the old lines (Same, Removed)
  std::size_t new_line;  // index in the new lines (Same, Added)
};

using Lines = std::vector<std::string_view>;

// Appends the steps that turn a[ab, ae) into b[bb, be): removed lines before added ones, as
// readers expect, run by run.
void AppendChanged(std::vector<Step>& steps, std::size_t ab, std::size_t ae, std::size_t bb,
                   std::size_t be) {
  for (std::size_t i = ab; i < ae; ++i) steps.push_back({Op::Removed, i, bb});
  for (std::size_t j = bb; j < be; ++j) steps.push_back({Op::Added, ae, j});
}

// The shortest edit (Myers' greedy algorithm, O((N+M)D)) of a[ab, ae) into b[bb, be), or false
// when it takes more than kMostDifferences steps.
bool ShortestEdit(const Lines& a, const Lines& b, std::size_t ab, std::size_t ae, std::size_t bb,
                  std::size_t be, std::vector<Step>& steps) {
  const long n = static_cast<long>(ae - ab);
  const long m = static_cast<long>(be - bb);
  const long most = std::min<long>(n + m, static_cast<long>(kMostDifferences));
  const long offset = most + 1;
  std::vector<long> v(static_cast<std::size_t>(2 * offset + 1), 0);
  std::vector<std::vector<long>> trace;
  long found = -1;
  for (long d = 0; d <= most && found < 0; ++d) {
    trace.push_back(v);
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                   ? v[offset + k + 1]
                   : v[offset + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[ab + x] == b[bb + y]) ++x, ++y;
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return false;
  // Back from the end, one difference at a time.
  std::vector<Step> reversed;
  long x = n;
  long y = m;
  for (long d = found; d > 0; --d) {
    const std::vector<long>& before = trace[static_cast<std::size_t>(d)];
    const long k = x - y;
    const bool down = k == -d || (k != d && before[offset + k - 1] < before[offset + k + 1]);
    const long previous_k = down ? k + 1 : k - 1;
    const long previous_x = before[offset + previous_k];
    const long previous_y = previous_x - previous_k;
    while (x > previous_x && y > previous_y) {
      --x, --y;
      reversed.push_back(
          {Op::Same, ab + static_cast<std::size_t>(x), bb + static_cast<std::size_t>(y)});
    }
    if (down) {
      --y;
      reversed.push_back(
          {Op::Added, ab + static_cast<std::size_t>(x), bb + static_cast<std::size_t>(y)});
    } else {
      --x;
      reversed.push_back(
          {Op::Removed, ab + static_cast<std::size_t>(x), bb + static_cast<std::size_t>(y)});
    }
  }
  while (x > 0 && y > 0) {
    --x, --y;
    reversed.push_back(
        {Op::Same, ab + static_cast<std::size_t>(x), bb + static_cast<std::size_t>(y)});
  }
  // Within each run of changes, the removed lines before the added ones.
  std::size_t i = reversed.size();
  while (i > 0) {
    if (reversed[i - 1].op == Op::Same) {
      steps.push_back(reversed[--i]);
      continue;
    }
    const std::size_t first = steps.size();
    while (i > 0 && reversed[i - 1].op != Op::Same) steps.push_back(reversed[--i]);
    std::stable_partition(steps.begin() + static_cast<long>(first), steps.end(),
                          [](const Step& step) { return step.op == Op::Removed; });
  }
  return true;
}

// The edit from `a` to `b`. A rewrite changes text inside lines and seldom their number: where both
// middles hold as many lines, they are paired one to one, which is the edit itself and costs no
// search, whatever the file's length; otherwise the shortest edit is searched for.
std::vector<Step> EditSteps(const Lines& a, const Lines& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  std::vector<Step> steps;
  for (std::size_t i = 0; i < head; ++i) steps.push_back({Op::Same, i, i});
  const std::size_t ae = a.size() - tail;
  const std::size_t be = b.size() - tail;
  if (ae - head == be - head) {
    for (std::size_t i = head; i < ae;) {
      if (a[i] == b[i]) {
        steps.push_back({Op::Same, i, i});
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < ae && a[end] != b[end]) ++end;
      AppendChanged(steps, i, end, i, end);
      i = end;
    }
  } else if (!ShortestEdit(a, b, head, ae, head, be, steps)) {
    AppendChanged(steps, head, ae, head, be);
  }
  for (std::size_t i = 0; i < tail; ++i) steps.push_back({Op::Same, ae + i, be + i});
  return steps;
}

void AppendLine(std::string& out, char mark, std::string_view line) {
  out += mark;
  out.append(line);
  if (line.empty() || line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

// A hunk's range as diff -u writes it: "start,count", the start being the line before an empty
// range, and a count of one left out.
std::string Range(std::size_t first, std::size_t count) {
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 after its mark, in UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::string out;
  const std::size_t count = (bytes.size() - 2) / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    const auto first = static_cast<unsigned char>(bytes[2 + 2 * i]);
    const auto second = static_cast<unsigned char>(bytes[3 + 2 * i]);
    return big_endian ? char32_t(first << 8 | second) : char32_t(second << 8 | first);
  };
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) < 0xE000) {
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, c >= 0xD800 && c < 0xE000 ? char32_t(0xFFFD) : c);
    }
  }
  return out;
}

// A file's name in a header line: as it is, or in double quotes with C escapes where it holds a
// space, a quote, a backslash or a control character, which patch and git apply both read back.
std::string HeaderName(std::string_view prefix, std::string_view path) {
  const bool plain = std::none_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || c == '"' || c == '\\';
  });
  if (plain) return std::string(prefix).append(path);
  std::string out = "\"";
  out.append(prefix);
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + (byte >> 3 & 7));
      out += static_cast<char>('0' + (byte & 7));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string UnifiedDiff(std::string_view path, std::string_view old_bytes,
                        std::string_view new_bytes) {
  std::string label;
  std::string old_text;
  std::string new_text;
  if (old_bytes.size() >= 2 &&
      (old_bytes.substr(0, 2) == "\xFF\xFE" || old_bytes.substr(0, 2) == "\xFE\xFF")) {
    const bool big_endian = old_bytes[0] == '\xFE';
    label = big_endian ? "\t(UTF-16BE, shown in UTF-8)" : "\t(UTF-16LE, shown in UTF-8)";
    old_text = Utf16ToUtf8(old_bytes, big_endian);
    new_text = Utf16ToUtf8(new_bytes, big_endian);
    old_bytes = old_text;
    new_bytes = new_text;
  }
  const std::vector<std::string_view> a = SplitLines(old_bytes);
  const std::vector<std::string_view> b = SplitLines(new_bytes);
  const std::vector<Step> steps = EditSteps(a, b);

  std::string out = "--- ";
  out.append(HeaderName("a/", path)).append(label).append("\n+++ ");
  out.append(HeaderName("b/", path)).append(label).append("\n");
  std::size_t i = 0;
  while (i < steps.size()) {
    // The next change, and the hunk around it: changes closer than twice the context share one.
    while (i < steps.size() && steps[i].op == Op::Same) ++i;
    if (i == steps.size()) break;
    const std::size_t begin = i >= kContext ? i - kContext : 0;
    std::size_t end = i;
    std::size_t same_run = 0;
    for (std::size_t k = i; k < steps.size(); ++k) {
      if (steps[k].op == Op::Same) {
        if (++same_run > 2 * kContext) break;
      } else {
        same_run = 0;
        end = k + 1;
      }
    }
    const std::size_t stop = std::min(steps.size(), end + kContext);
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    for (std::size_t k = begin; k < stop; ++k) {
      if (steps[k].op != Op::Added) ++old_count;
      if (steps[k].op != Op::Removed) ++new_count;
    }
    out.append("@@ -")
        .append(Range(steps[begin].old_line, old_count))
        .append(" +")
        .append(Range(steps[begin].new_line, new_count))
        .append(" @@\n");
    for (std::size_t k = begin; k < stop; ++k) {
      const Step& step = steps[k];
      if (step.op == Op::Same) AppendLine(out, ' ', a[step.old_line]);
      if (step.op == Op::Removed) AppendLine(out, '-', a[step.old_line]);
      if (step.op == Op::Added) AppendLine(out, '+', b[step.new_line]);
    }
    i = stop;
  }
  return out;
}

namespace {

// Marks on the removed lines of `diff` where `removed` finds a range of a line (from its second
// byte, past the "-"), and on the added ones where `added` does.
template <typename FindOnRemoved, typename FindOnAdded>
std::vector<std::pair<std::size_t, std::size_t>> MarksInDiff(std::string_view diff,
                                                             const FindOnRemoved& removed,
                                                             const FindOnAdded& added) {
  std::vector<std::pair<std::size_t, std::size_t>> marks;
  bool in_hunks = false;  // past the two header lines, whose "---" and "+++" are no change
  for (std::size_t at = 0; at < diff.size();) {
    std::size_t end = diff.find('\n', at);
    if (end == std::string_view::npos) end = diff.size();
    const std::string_view line = diff.substr(at, end - at);
    if (line.starts_with("@@")) in_hunks = true;
    if (in_hunks && line.starts_with('-')) removed(line, at, marks);
    if (in_hunks && line.starts_with('+')) added(line, at, marks);
    at = end + 1;
  }
  return marks;
}

using Marks = std::vector<std::pair<std::size_t, std::size_t>>;

}  // namespace

Marks OccurrencesInDiff(std::string_view diff, std::string_view find, std::string_view replace) {
  const auto each_of = [](std::string_view text) {
    return [text](std::string_view line, std::size_t at, Marks& marks) {
      if (text.empty()) return;
      for (std::size_t found = line.find(text, 1); found != std::string_view::npos;
           found = line.find(text, found + text.size()))
        marks.emplace_back(at + found, at + found + text.size());
    };
  };
  return MarksInDiff(diff, each_of(find), each_of(replace));
}

Marks OccurrencesInDiff(std::string_view diff, const std::vector<TextPair>& pairs) {
  std::vector<std::string> froms;
  std::vector<std::string> tos;
  for (const TextPair& pair : pairs) {
    froms.push_back(pair.From);
    if (!pair.To.empty() && std::find(tos.begin(), tos.end(), pair.To) == tos.end())
      tos.push_back(pair.To);
  }
  const PairMatcher<char> from_matcher(froms);
  const PairMatcher<char> to_matcher(tos);
  const auto each_of = [](const PairMatcher<char>& matcher) {
    return [&matcher](std::string_view line, std::size_t at, Marks& marks) {
      for (auto found = matcher.Find(line, 1); found.At != std::string_view::npos;
           found = matcher.Find(line, found.At + found.Length))
        marks.emplace_back(at + found.At, at + found.At + found.Length);
    };
  };
  return MarksInDiff(diff, each_of(from_matcher), each_of(to_matcher));
}

}  // namespace tovr
