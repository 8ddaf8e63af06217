#include "engine/text_pairs.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <unordered_map>

#include "engine/file_system.h"
#include "engine/rewrite_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovr {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Whether `text` is well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate,
// nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}

// The engine's texts are in the narrow code page, which on Windows is not UTF-8.
bool ToNarrow(std::string_view utf8, std::string& out) {
#ifdef _WIN32
  return NarrowFromUtf8(utf8, out);
#else
  out.assign(utf8);
  return true;
#endif
}

}  // namespace

std::string PairsGathering::Refuses(std::string_view from, std::string_view to) const {
  if (from.empty()) return "FROM is empty";
  // A CR inside a line would end a line of every page: no FROM could match across it, and a TO
  // holding one would split the page's lines.
  if (from.find_first_of("\r\n") != std::string_view::npos ||
      to.find_first_of("\r\n") != std::string_view::npos)
    return "a CR inside the line";
  if (pairs_.size() == kMostPairs) return "more than " + std::to_string(kMostPairs) + " pairs";
  return {};
}

std::string PairsGathering::Add(TextPair pair) {
  from_bytes_ += pair.From.size();
  if (from_bytes_ > kMostPairsFromBytes)
    return "the FROMs take more than " + std::to_string(kMostPairsFromBytes / 1024) + " KiB";
  const auto [earlier, added] = lines_of_.emplace(pair.From, pair.Line);
  if (!added) return "the same FROM as line " + std::to_string(earlier->second);
  pairs_.push_back(std::move(pair));
  return {};
}

bool ParsePairs(std::string_view text, std::vector<TextPair>& pairs, PairsProblem& problem) {
  pairs.clear();
  problem = {};
  if (text.size() > kMostPairsFileBytes) {
    problem = {0, "larger than 4 MiB"};
    return false;
  }
  if (text.starts_with(kUtf8Mark)) text.remove_prefix(kUtf8Mark.size());
  PairsGathering gathering(pairs);
  std::size_t number = 0;
  std::size_t at = 0;
  const auto fail = [&](std::string why) {
    problem = {number, std::move(why)};
    pairs.clear();
    return false;
  };
  while (at < text.size()) {
    ++number;
    const std::size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? lf : lf - at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!IsUtf8(line)) return fail("not UTF-8");
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return fail("no tab between FROM and TO");
    if (line.find('\t', tab + 1) != std::string_view::npos) return fail("more than one tab");
    const std::string_view from = line.substr(0, tab);
    const std::string_view to = line.substr(tab + 1);
    if (std::string why = gathering.Refuses(from, to); !why.empty()) return fail(std::move(why));
    TextPair pair;
    pair.Line = number;
    if (!ToNarrow(from, pair.From) || !ToNarrow(to, pair.To))
      return fail("a character the system's code page lacks");
    if (std::string why = gathering.Add(std::move(pair)); !why.empty()) return fail(std::move(why));
  }
  number = 0;
  if (pairs.empty()) return fail("no pairs");
  if (!PairsFitTable(pairs))
    return fail("the FROMs are too many and too varied to be searched at once");
  return true;
}

void AddPairCounts(std::vector<PairCount>& counts, const std::vector<PairCount>& more) {
  std::vector<PairCount> merged;
  merged.reserve(counts.size() + more.size());
  auto a = counts.begin();
  auto b = more.begin();
  while (a != counts.end() || b != more.end()) {
    if (b == more.end() || (a != counts.end() && a->Pair < b->Pair)) {
      merged.push_back(*a++);
    } else if (a == counts.end() || b->Pair < a->Pair) {
      merged.push_back(*b++);
    } else {
      merged.push_back({a->Pair, a->Count + b->Count});
      ++a;
      ++b;
    }
  }
  counts = std::move(merged);
}

bool PairsFitTable(const std::vector<TextPair>& pairs) {
  bool seen[256] = {};
  std::size_t distinct = 0;
  std::size_t bytes = 0;
  for (const TextPair& pair : pairs) {
    bytes += pair.From.size();
    for (const char c : pair.From) {
      bool& byte = seen[static_cast<unsigned char>(c)];
      if (!byte) ++distinct;
      byte = true;
    }
  }
  return (bytes + 1) * (distinct + 1) <= kMostPairsTable;
}

std::string PairsProblemText(const PairsProblem& problem) {
  if (problem.Line == 0) return problem.Why;
  return "line " + std::to_string(problem.Line) + ": " + problem.Why;
}

std::string ReadPairsFile(const std::string& path, std::vector<TextPair>& pairs,
                          std::string_view name_it) {
  std::string why;
  try {
    std::string text;
    const std::error_code read = ReadOwnFile(path, text, kMostPairsFileBytes, false);
    PairsProblem problem;
    if (read == std::errc::file_too_large) {
      why = "it is larger than " + std::to_string(kMostPairsFileBytes >> 20) + " MiB";
    } else if (read == std::errc::invalid_argument) {
      why = "it is not a file";
    } else if (read == std::errc::too_many_symbolic_link_levels) {
      why = "it is a link (" + std::string(name_it) + ")";
    } else if (read) {
      why = read.message();
    } else if (!ParsePairs(text, pairs, problem)) {
      why = PairsProblemText(problem);
    }
  } catch (const std::bad_alloc&) {
    why = MakeError(RunError::NotEnoughMemory).message();
  }
  if (!why.empty()) pairs.clear();
  return why;
}

// ---- The automaton ----

template <typename Unit>
std::uint32_t PairMatcher<Unit>::ClassOf(Unit unit) const {
  const auto value = static_cast<std::make_unsigned_t<Unit>>(unit);
  if (value < 256) return byte_class_[value];
  const auto found = std::lower_bound(
      wide_class_.begin(), wide_class_.end(), unit,
      [](const std::pair<Unit, std::uint32_t>& entry, Unit key) { return entry.first < key; });
  return found != wide_class_.end() && found->first == unit ? found->second : 0;
}

template <typename Unit>
PairMatcher<Unit>::PairMatcher(const std::vector<std::basic_string<Unit>>& froms) {
  // Every unit that occurs in a FROM is a class of its own; all others are class 0, on which the
  // automaton goes back to where no FROM has begun.
  std::map<Unit, std::uint32_t> wide;
  for (const auto& from : froms) {
    longest_ = std::max(longest_, from.size());
    for (const Unit unit : from) {
      const auto value = static_cast<std::make_unsigned_t<Unit>>(unit);
      if (value < 256) {
        if (byte_class_[value] == 0) byte_class_[value] = static_cast<std::uint16_t>(classes_++);
      } else if (wide.emplace(unit, 0).second) {
        wide[unit] = static_cast<std::uint32_t>(classes_++);
      }
    }
  }
  wide_class_.assign(wide.begin(), wide.end());

  // The trie, in a table whose missing edges are 0 until they are filled below.
  const auto add_state = [this](std::uint32_t depth) {
    next_.resize(next_.size() + classes_, 0);
    depth_.push_back(depth);
    out_length_.push_back(0);
    out_pair_.push_back(0);
    return static_cast<std::uint32_t>(depth_.size() - 1);
  };
  add_state(0);
  for (std::size_t p = 0; p < froms.size(); ++p) {
    std::uint32_t state = 0;
    for (const Unit unit : froms[p]) {
      const std::size_t edge = state * classes_ + ClassOf(unit);
      if (next_[edge] == 0) {
        const std::uint32_t child = add_state(depth_[state] + 1);
        next_[edge] = child;
      }
      state = next_[edge];
    }
    if (out_length_[state] == 0) {
      out_length_[state] = static_cast<std::uint32_t>(froms[p].size());
      out_pair_[state] = static_cast<std::uint32_t>(p);
    }
  }

  // Breadth first, so that a state's fallback (the longest proper suffix that is in the trie) is
  // complete before the state: every missing edge becomes the fallback's edge, and a state where
  // no FROM ends takes the longest FROM that ends at its fallback.
  std::vector<std::uint32_t> fallback(depth_.size(), 0);
  std::deque<std::uint32_t> queue;
  for (std::size_t c = 0; c < classes_; ++c)
    if (next_[c] != 0) queue.push_back(next_[c]);
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    const std::uint32_t back = fallback[state];
    if (out_length_[state] == 0) {
      out_length_[state] = out_length_[back];
      out_pair_[state] = out_pair_[back];
    }
    for (std::size_t c = 0; c < classes_; ++c) {
      std::uint32_t& edge = next_[state * classes_ + c];
      if (edge != 0) {
        fallback[edge] = next_[back * classes_ + c];
        queue.push_back(edge);
      } else {
        edge = next_[back * classes_ + c];
      }
    }
  }

  if constexpr (sizeof(Unit) == 1) {
    // A few rare bytes, one of which every FROM holds, let a search skip to the next of them: no
    // FROM ends before it that began after the last place looked at. The most common bytes of
    // pages would stop the skip too often to pay for it.
    std::vector<bool> covered(froms.size(), false);
    std::size_t left = froms.size();
    while (left > 0 && skip_units_.size() < 3) {
      int best = -1;
      double best_score = 0;
      for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        if (std::find(skip_units_.begin(), skip_units_.end(), byte) != skip_units_.end()) continue;
        std::size_t holds = 0;
        for (std::size_t p = 0; p < froms.size(); ++p)
          if (!covered[p] && froms[p].find(byte) != std::string::npos) ++holds;
        if (holds == 0) continue;
        const double score =
            static_cast<double>(holds) / static_cast<double>(1 + CommonnessOf(byte));
        if (score > best_score) {
          best_score = score;
          best = value;
        }
      }
      if (best < 0) break;
      const char byte = static_cast<char>(best);
      skip_units_.push_back(byte);
      for (std::size_t p = 0; p < froms.size(); ++p) {
        if (!covered[p] && froms[p].find(byte) != std::string::npos) {
          covered[p] = true;
          --left;
        }
      }
    }
    constexpr std::size_t kTooCommon = 80;  // the eight most common bytes of a page
    const bool common = std::any_of(skip_units_.begin(), skip_units_.end(),
                                    [](char byte) { return CommonnessOf(byte) > kTooCommon; });
    if (left > 0 || common) skip_units_.clear();
    for (const auto& from : froms) {
      const std::size_t first =
          from.find_first_of(std::string_view(skip_units_.data(), skip_units_.size()));
      if (first != std::string::npos) skip_back_ = std::max(skip_back_, first);
    }
  }
}

namespace {

// The first of `count` (1 to 3) bytes in `text` from `at`, or text.size().
std::size_t FindAnyByte(std::string_view text, std::size_t at, const char* bytes,
                        std::size_t count) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  if (count == 1) {
    const void* found = std::memchr(data + at, bytes[0], size - at);
    return found == nullptr ? size
                            : static_cast<std::size_t>(static_cast<const char*>(found) - data);
  }
  const char a = bytes[0];
  const char b = bytes[1];
  const char c = bytes[count - 1];
#if defined(__SSE2__)
  const __m128i wa = _mm_set1_epi8(a);
  const __m128i wb = _mm_set1_epi8(b);
  const __m128i wc = _mm_set1_epi8(c);
  for (; at + 16 <= size; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, wa), _mm_cmpeq_epi8(block, wb)),
                     _mm_cmpeq_epi8(block, wc));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; at < size; ++at)
    if (data[at] == a || data[at] == b || data[at] == c) return at;
  return size;
}

}  // namespace

template <typename Unit>
std::size_t PairMatcher<Unit>::SkipTo(View text, std::size_t at) const {
  if constexpr (sizeof(Unit) == 1) {
    if (skip_units_.empty()) return at;
    return FindAnyByte(text, at, skip_units_.data(), skip_units_.size());
  } else {
    return at;
  }
}

template <typename Unit>
typename PairMatcher<Unit>::Match PairMatcher<Unit>::Find(View text, std::size_t from) const {
  Match found;
  if (longest_ == 0) return found;
  const std::size_t size = text.size();
  const std::size_t classes = classes_;
  std::uint32_t state = 0;
  std::size_t at = from;
  std::size_t skip_after = from;  // no skip before the skip unit last found has been read
  while (at < size) {
    if (state == 0 && at >= skip_after && !skip_units_.empty()) {
      const std::size_t unit = SkipTo(text, at);
      if (unit == size) return found;
      // Every FROM holds a skip unit, the first of them at most skip_back_ from its start: one
      // that begins earlier than that before the unit found would hold an earlier one, and there
      // is none between `at` and it.
      const std::size_t earliest = unit >= skip_back_ ? unit - skip_back_ : 0;
      at = std::max(at, earliest);
      skip_after = unit + 1;
    }
    state = next_[state * classes + ClassOf(text[at])];
    ++at;
    if (const std::uint32_t length = out_length_[state]; length != 0) {
      // The longest FROM ending here begins earliest of those that end here.
      const std::size_t begins = at - length;
      if (found.At == View::npos || begins < found.At ||
          (begins == found.At && length > found.Length))
        found = {begins, length, out_pair_[state]};
    }
    // No FROM that is still being read began at or before the one found: it is the leftmost, and
    // the longest there.
    if (found.At != View::npos && found.At < at - depth_[state]) return found;
  }
  return found;
}

template class PairMatcher<char>;
template class PairMatcher<char16_t>;

// ---- The pairs of a run ----

namespace {

// The automaton over code units, when it stays within this many table entries: FROMs in many
// scripts at once would make a table of every character against every state.
constexpr std::size_t kMostUnitTable = std::size_t{8} << 20;

}  // namespace

PairSet::PairSet(std::vector<TextPair> pairs) : pairs_(std::move(pairs)) {
  std::vector<std::string> froms;
  froms.reserve(pairs_.size());
  for (const TextPair& pair : pairs_) froms.push_back(pair.From);
  bytes_ = std::make_unique<PairMatcher<char>>(froms);

  std::vector<std::u16string> unit_froms(pairs_.size());
  unit_tos_.resize(pairs_.size());
  std::size_t units = 0;
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (!NarrowToUtf16(pairs_[i].From, unit_froms[i]) ||
        !NarrowToUtf16(pairs_[i].To, unit_tos_[i])) {
      unit_tos_.clear();
      return;
    }
    units += unit_froms[i].size();
  }
  std::vector<char16_t> distinct;
  for (const auto& from : unit_froms) distinct.insert(distinct.end(), from.begin(), from.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if ((units + 1) * (distinct.size() + 1) > kMostUnitTable) {
    unit_tos_.clear();
    return;
  }
  units_ = std::make_unique<PairMatcher<char16_t>>(unit_froms);
}

PairSet::~PairSet() = default;

bool PairSet::HoldsAny(std::string_view bytes) const { return bytes_->HoldsAny(bytes); }

std::size_t PairSet::Longest() const { return bytes_->Longest(); }

}  // namespace tovr
