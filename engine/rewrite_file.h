// The text rewrite of one file.
//
// A file is read as lines: a line ends at CR LF or at a CR on its own, while an LF alone is an
// ordinary character (so a file with LF endings is one long line). The content is the lines joined
// with CR LF. When the find text occurs in it, the file is written back as the content with every
// occurrence replaced, left to right and without overlaps, followed by one CR LF. A file without
// the text is never written, whatever its line endings.
//
// Asked to keep line endings, the rewrite changes only the bytes of each occurrence, found in the
// file's bytes as they are; every other byte stays.
//
// A file holding a NUL byte is not text in the narrow code page (an image, an archive, a program)
// and is never rewritten. A file that starts with a UTF-16 byte order mark is text in UTF-16: the
// two texts are converted to it, the same rules apply to its 16-bit code units, and it is written
// back in its own byte order behind its mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/file_system.h"
#include "engine/text_pairs.h"

namespace tovr {

struct TextRules {
  // Only the occurrences change; line endings, and a missing final one, stay as they are.
  bool KeepLineEndings = false;
};

enum class RewriteStatus {
  Unchanged,   // the text does not occur (or the file is empty): not touched
  NotRegular,  // not a regular file after links: never opened as text
  Rewritten,   // written back (or, in a batch, staged to be)
  NotText,     // would have been rewritten, but is not text; left as it was
  Failed,      // could not be read, converted or written; the original is as it was
};

struct RewriteResult {
  RewriteStatus Status = RewriteStatus::Unchanged;
  std::error_code Error;         // for NotText and Failed: the reason shown on the file's line
  std::size_t Replacements = 0;  // for Rewritten: how many occurrences were replaced
  // For BuildRewrittenLinks: the occurrences left as they are, where no link begins.
  std::size_t NotLinks = 0;
  // For BuildRewrittenPairs: the occurrences of each pair that occurs, by the pair's index.
  std::vector<PairCount> PairCounts{};
};

// Applies the rules to a file's bytes. Rewritten: `out` holds the bytes to write. Unchanged: the
// file is to be left alone (empty content, or the text does not occur). NotText: it would have been
// rewritten but is not text. Failed: the texts cannot be converted to the file's UTF-16.
// An empty `find` counts as found in any non-empty content, except when line endings are kept,
// where it finds nothing.
RewriteResult BuildRewrittenText(std::string_view file_bytes, std::string_view find,
                                 std::string_view replace, std::string& out,
                                 const TextRules& rules = {});

// BuildRewrittenText for a run whose texts differ from page to page: the text is replaced only
// where a link begins in the page `name` (engine/link_positions.h), and the other occurrences are
// counted in NotLinks. A UTF-16 page's links are not read: it is left as it is, every occurrence
// counted.
RewriteResult BuildRewrittenLinks(std::string_view name, std::string_view file_bytes,
                                  std::string_view find, std::string_view replace, std::string& out,
                                  const TextRules& rules = {});

// BuildRewrittenText for many pairs at once (engine/text_pairs.h): at each position the longest
// FROM that begins there is replaced by its TO, left to right, and what a TO put in is never
// searched again. The line rules, the UTF-16 rules and the check for text are those of one pair.
RewriteResult BuildRewrittenPairs(std::string_view file_bytes, const PairSet& pairs,
                                  std::string& out, const TextRules& rules = {});

// Whether `bytes` begin with a UTF-16 byte order mark (FF FE or FE FF): text in UTF-16.
bool StartsWithUtf16Mark(std::string_view bytes);

// Whether `needle` (not empty) occurs in `haystack`: the search BuildRewrittenText dismisses most
// files with, before it builds any lines.
bool ContainsText(std::string_view haystack, std::string_view needle);

// How common `byte` is in web pages and scripts: 0 for the rare bytes, more for the more common.
std::size_t CommonnessOf(char byte);

// Rewrites one file on its own, its new text flushed to disk before the call returns.
RewriteResult RewriteFile(const std::string& path, std::string_view find_text,
                          std::string_view replace_text, const TextRules& rules = {});

}  // namespace tovr
