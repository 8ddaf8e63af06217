// Many pairs in one run: a list of "from" texts, each with the text put in its place, read from a
// pairs file (one pair a line, FROM<TAB>TO) and replaced in one pass over each page.
//
// At each position of a page the longest FROM that begins there is replaced, left to right; the
// text a pair put in is never searched again, so no pair rewrites another's output, whatever the
// order of the lines. The search is one automaton over all the FROMs (Aho–Corasick, made a table
// of states and byte classes), which reads each byte once however many pairs there are; the bytes
// no FROM can be near are skipped over a few bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovr {

struct TextPair {
  std::string From;      // never empty, never holds a CR or an LF
  std::string To;        // may be empty
  std::size_t Line = 0;  // in the pairs file, from 1: how a user is told which pair did what
};

// How often one pair was replaced (in a file, or in a run).
struct PairCount {
  std::uint32_t Pair = 0;  // the pair's index in the run's list
  std::uint32_t Count = 0;
};

// Adds `more` to `counts`, both in the order of the pairs.
void AddPairCounts(std::vector<PairCount>& counts, const std::vector<PairCount>& more);

// What a pairs file may hold at most: enough for any site, and a bound on the automaton's table.
inline constexpr std::size_t kMostPairs = 10000;
inline constexpr std::size_t kMostPairsFromBytes = 256 * 1024;
inline constexpr std::size_t kMostPairsFileBytes = 4 * 1024 * 1024;

// Whether the automaton of these pairs stays within kMostPairsTable entries (states by the bytes
// the FROMs hold), 64 MiB: FROMs of every byte there is make a table of every byte against every
// state, which the limit on their bytes alone would not bound.
inline constexpr std::size_t kMostPairsTable = std::size_t{16} << 20;
bool PairsFitTable(const std::vector<TextPair>& pairs);

// The rules a list of pairs is held to wherever it comes from (a pairs file, a plan), the pairs
// gathered one by one into `pairs`, each checked against those before it.
class PairsGathering {
 public:
  explicit PairsGathering(std::vector<TextPair>& pairs) : pairs_(pairs) {}
  // Why texts cannot be the next pair, or empty: an empty FROM, a line end in either text, or
  // one pair too many.
  std::string Refuses(std::string_view from, std::string_view to) const;
  // Adds a pair whose texts Refuses took; or why not: its FROM beyond the bytes FROMs may take,
  // or the FROM of an earlier pair.
  std::string Add(TextPair pair);

 private:
  std::vector<TextPair>& pairs_;
  std::unordered_map<std::string, std::size_t> lines_of_;  // of each FROM
  std::size_t from_bytes_ = 0;
};

struct PairsProblem {
  std::size_t Line = 0;  // 0: the file as a whole
  std::string Why;
};

// Reads a pairs file: UTF-8 (a leading byte order mark is skipped), lines ending in LF or CR LF,
// each FROM<TAB>TO with exactly one tab; a line that begins with "#" is a comment and an empty line
// is nothing. FROM must not be empty, nor be the FROM of an earlier line. The texts come out in
// the engine's narrow code page. False, with `problem`, at the first line that is not so: nothing
// of a bad file is to be run.
bool ParsePairs(std::string_view text, std::vector<TextPair>& pairs, PairsProblem& problem);

// "line 3: no tab between FROM and TO"; "no pairs".
std::string PairsProblemText(const PairsProblem& problem);

// Reads and parses the pairs file `path`. The pairs choose what is written, as a plan does: the
// file is read as ReadOwnFile reads one, judged on the very file read, never through a link at
// its name, and only while nobody but its owner may write it. Empty when `pairs` holds them;
// else why not, as a person is told: "it is larger than 4 MiB", "it is not a file", "it is a link
// (" + `name_it` + ")", the parser's "line 3: ...", or the system's reason.
std::string ReadPairsFile(const std::string& path, std::vector<TextPair>& pairs,
                          std::string_view name_it);

template <typename Unit>
class PairMatcher;

// The pairs of a run, with their automata: one over bytes and, for pages in UTF-16, one over
// code units (when every text converts). Built once a run; read from any thread.
class PairSet {
 public:
  explicit PairSet(std::vector<TextPair> pairs);
  ~PairSet();
  PairSet(const PairSet&) = delete;
  PairSet& operator=(const PairSet&) = delete;

  const std::vector<TextPair>& Pairs() const { return pairs_; }
  // Whether `bytes` hold any FROM.
  bool HoldsAny(std::string_view bytes) const;
  // The length of the longest FROM: a look that reads a page in pieces begins each piece with
  // this many bytes but one of the piece before.
  std::size_t Longest() const;

  const PairMatcher<char>& Bytes() const { return *bytes_; }
  // Null when a text does not convert to UTF-16.
  const PairMatcher<char16_t>* Units() const { return units_.get(); }
  const std::vector<std::u16string>& UnitTos() const { return unit_tos_; }

 private:
  std::vector<TextPair> pairs_;
  std::unique_ptr<PairMatcher<char>> bytes_;
  std::unique_ptr<PairMatcher<char16_t>> units_;
  std::vector<std::u16string> unit_tos_;
};

// The leftmost-longest search over many FROMs.
template <typename Unit>
class PairMatcher {
 public:
  using View = std::basic_string_view<Unit>;
  explicit PairMatcher(const std::vector<std::basic_string<Unit>>& froms);

  struct Match {
    std::size_t At = View::npos;  // npos: none
    std::size_t Length = 0;
    std::size_t Pair = 0;  // index into the FROMs
  };
  // The first occurrence at or after `from` of any FROM, the longest of those that begin there.
  Match Find(View text, std::size_t from) const;
  bool HoldsAny(View text) const { return Find(text, 0).At != View::npos; }
  std::size_t Longest() const { return longest_; }

 private:
  std::uint32_t ClassOf(Unit unit) const;
  // The next position at or after `at` that holds a unit every FROM holds one of; `text.size()`
  // when none does, or `at` when there is no such handful of units.
  std::size_t SkipTo(View text, std::size_t at) const;

  std::size_t classes_ = 1;
  std::uint16_t byte_class_[256] = {};                      // 0: a unit no FROM holds
  std::vector<std::pair<Unit, std::uint32_t>> wide_class_;  // units above 255, sorted
  std::vector<std::uint32_t> next_;                         // state × class → state
  std::vector<std::uint32_t> depth_;                        // of each state in the trie
  std::vector<std::uint32_t> out_length_;  // the longest FROM ending at the state; 0: none
  std::vector<std::uint32_t> out_pair_;
  std::size_t longest_ = 0;
  // Units at least one of which every FROM holds (up to three), to skip to, and how far before
  // one found a FROM can begin: the latest place in a FROM of its first skip unit.
  std::vector<Unit> skip_units_;
  std::size_t skip_back_ = 0;
};

}  // namespace tovr
