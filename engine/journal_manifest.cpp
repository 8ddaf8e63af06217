/*
 * Builds and reads the run journal's manifest, one JSON object per line. The line builders fill a
 * json object and dump it with a trailing newline. ManifestReader pulls 64 KiB pieces through its
 * read callback into a buffer and cuts them at newlines. Each line must pass a length and depth
 * bound before it is parsed, and each field's type is checked before its value is taken.
 * ReadSummary goes over the whole manifest once, and Next walks it again from Rewind, record by
 * record; the older single-document format is checked the same way, but whole.
 */
#include "engine/journal_manifest.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <nlohmann/json.hpp>

#include "engine/json_values.h"

namespace tovr {
namespace {

using nlohmann::json;

// A header must carry exactly this number: ReadHeader refuses any other value, and the run is then
// marked damaged.
constexpr int kVersion = 2;
// No line this program writes is longer (a path of 4096 bytes, each shown as a byte of an array,
// is about 20 KiB) or nested deeper; a longer or deeper one is damage, and is never parsed.
constexpr std::size_t kMostLineBytes = std::size_t{1} << 20;
// A line that JsonDepth puts deeper than this is refused before json::parse ever sees it.
constexpr int kMostDepth = 4;

// A field of an object, or null when it has none (never inserted).
const json& Field(const json& object, const char* key) {
  // A static null, so the returned reference stays valid; a missing key then fails every type
  // check below, just as a field of the wrong type would.
  static const json kNone;
  const auto found = object.find(key);
  return found == object.end() ? kNone : *found;
}

std::string Dump(const json& value) {
  // With the strict handler, dump throws on a string that is not valid UTF-8 rather than altering
  // its bytes; the newline lets NextLine find the line's end.
  return value.dump(-1, ' ', false, json::error_handler_t::strict) + "\n";
}

bool IsKeptNameValue(const json& value) {
  return value.is_string() && IsKeptName(value.get_ref<const std::string&>());
}

bool IsText(const json& value) { return value.is_string(); }

// With exceptions off, parse returns a discarded value on bad JSON instead of throwing; only an
// object counts as a line.
bool ParseLine(std::string_view line, json& out) {
  if (line.size() > kMostLineBytes || JsonDepth(line, kMostDepth) > kMostDepth) return false;
  out = json::parse(line, nullptr, false);
  return !out.is_discarded() && out.is_object();
}

// Every required field is type-checked before any get, so the gets below cannot throw; "mtime" is
// optional and reads as 0 when absent, the value FileRecordLine leaves out.
bool ReadFileRecord(const json& line, JournalFile& file) {
  if (!Field(line, "n").is_number_unsigned() || !IsHash(Field(line, "old")) ||
      !IsHash(Field(line, "new")) || !IsKeptNameValue(Field(line, "kept")) ||
      !NameFromJson(Field(line, "path"), file.Path) || !IsPlainRelativePath(file.Path))
    return false;
  file.Number = Field(line, "n").get<std::uint64_t>();
  file.OldHash = Field(line, "old").get<std::string>();
  file.NewHash = Field(line, "new").get<std::string>();
  file.Kept = Field(line, "kept").get<std::string>();
  file.ModifiedNs = 0;
  if (line.contains("mtime")) {
    if (!Field(line, "mtime").is_number_integer()) return false;
    file.ModifiedNs = Field(line, "mtime").get<std::int64_t>();
  }
  // A record numbered 0 is refused as damage.
  return file.Number != 0;
}

bool ReadHeader(const json& line, JournalRun& run) {
  // The version is compared as a JSON value, so a string "2" or a version 1 fails.
  if (!line.contains("journal") || Field(line, "journal") != kVersion) return false;
  for (const char* key : {"started"})
    if (!IsText(line[key])) return false;
  if (!Field(line, "subfolders").is_boolean() || !Field(line, "keep_line_endings").is_boolean())
    return false;
  if (!NameFromJson(Field(line, "target"), run.Target) ||
      !NameFromJson(Field(line, "from"), run.FindText) ||
      !NameFromJson(Field(line, "to"), run.ReplaceText) ||
      !NameFromJson(Field(line, "patterns"), run.PatternList))
    return false;
  // The device and inode pair, in the order HeaderLine writes them.
  const json& id = Field(line, "target_id");
  if (!id.is_array() || id.size() != 2 || !id[0].is_number_unsigned() ||
      !id[1].is_number_unsigned())
    return false;
  run.TargetId = FileId{id[0].get<std::uint64_t>(), id[1].get<std::uint64_t>()};
  run.Started = Field(line, "started").get<std::string>();
  run.IncludeSubfolders = Field(line, "subfolders").get<bool>();
  run.KeepLineEndings = Field(line, "keep_line_endings").get<bool>();
  // Optional: when absent, run.Pairs keeps whatever the caller had in it.
  if (line.contains("pairs")) {
    if (!Field(line, "pairs").is_number_unsigned()) return false;
    run.Pairs = Field(line, "pairs").get<std::uint64_t>();
  }
  return true;
}

}  // namespace

// The time is truncated to microseconds, floor to days gives the start of the UTC day, and
// hh_mm_ss splits the rest; the six-digit subseconds field is that rest's microseconds. For
// example, 23:59:59.000007 gives "T235959.000007Z" in the id and "23:59:59Z" as shown.
void Now(std::string& id_part, std::string& shown) {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  // A four-digit year makes the id 23 characters plus NUL, well inside 40; snprintf cuts rather
  // than overflows.
  char id[40];
  std::snprintf(id, sizeof id, "%04d%02u%02uT%02ld%02ld%02ld.%06ldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()),
                static_cast<long>(time.subseconds().count()));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  id_part = id;
  shown = text;
}

std::string NowShown() {
  std::string id;
  std::string shown;
  Now(id, shown);
  return shown;
}

// Record 7 is kept as "old-7".
std::string KeptName(std::uint64_t number) { return "old-" + std::to_string(number); }

bool IsKeptName(std::string_view name, std::uint64_t* number) {
  constexpr std::string_view kPrefix = "old-";
  std::uint64_t value = 0;
  // 24 is "old-" plus the 20 digits of UINT64_MAX. all_of is needed because from_chars stops at
  // the first non-digit without error: "old-7x" would otherwise pass. A number of 20 digits above
  // UINT64_MAX fails in from_chars with out of range.
  if (name.size() <= kPrefix.size() || name.size() > 24 || !name.starts_with(kPrefix) ||
      !std::all_of(name.begin() + kPrefix.size(), name.end(),
                   [](char c) { return c >= '0' && c <= '9'; }) ||
      std::from_chars(name.data() + kPrefix.size(), name.data() + name.size(), value).ec !=
          std::errc())
    return false;
  if (number != nullptr) *number = value;
  return true;
}

// Always 32 lowercase hex characters: the high half first, each half zero-padded to 16 digits, and
// text holds them plus the NUL.
std::string HashText(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

// The loop runs while at <= size, so a trailing slash yields an empty last part and is refused.
// For example, "a/b/" splits into "a", "b" and "", and "a//b" has an empty middle part.
bool IsPlainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos)
    return false;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    // On Windows a path would climb or turn absolute through these (and ":" names a stream of a
    // file); elsewhere they are ordinary characters of a name, and a page may well be named so.
    if (kPathSeparator == '\\' &&
        (part.find('\\') != std::string_view::npos || part.find(':') != std::string_view::npos))
      return false;
    // After the last part, slash equals size, so at becomes size + 1 and the loop ends.
    at = slash + 1;
  }
  return true;
}

// The keys here are the ones ReadHeader requires; a header without any one of them reads back as
// damaged.
std::string HeaderLine(const JournalRun& run) {
  json line = {{"journal", kVersion},
               {"started", run.Started},
               {"target", NameToJson(run.Target)},
               {"target_id", {run.TargetId.Device, run.TargetId.Inode}},
               {"from", NameToJson(run.FindText)},
               {"to", NameToJson(run.ReplaceText)},
               {"patterns", NameToJson(run.PatternList)},
               {"subfolders", run.IncludeSubfolders},
               {"keep_line_endings", run.KeepLineEndings}};
  // Written only for a run of many pairs, so that other runs' headers read as they always have.
  if (run.Pairs > 0) line["pairs"] = run.Pairs;
  return Dump(line);
}

std::string FileRecordLine(const JournalFile& file) {
  json line = {{"n", file.Number},
               {"path", NameToJson(file.Path)},
               {"old", file.OldHash},
               {"new", file.NewHash},
               {"kept", file.Kept}};
  // A zero time is left out, and it reads back as 0, "not known".
  if (file.ModifiedNs != 0) line["mtime"] = file.ModifiedNs;
  return Dump(line);
}

bool IsRecordablePath(std::string_view path) {
  if (!IsPlainRelativePath(path)) return false;
  // No byte takes more than a few characters of JSON: only a path near the bound is written out
  // to be measured, as its longest record would be.
  if (path.size() <= kMostLineBytes / 8) return true;
  // The widest number, kept name and mtime (INT64_MIN is nonzero, so it is written) make the
  // longest record this path can have; if that one fits, every record of the path does.
  const std::string hash(32, '0');
  const JournalFile longest{UINT64_MAX, std::string(path),    hash,
                            hash,       KeptName(UINT64_MAX), INT64_MIN};
  return FileRecordLine(longest).size() <= kMostLineBytes;
}

std::string AmendLine(std::uint64_t number, std::string_view old_hash, std::string_view new_hash) {
  json line = {{"amend", number}};
  // An empty hash is left out, and the reader gives it back as an empty string, meaning unchanged.
  if (!old_hash.empty()) line["old"] = old_hash;
  if (!new_hash.empty()) line["new"] = new_hash;
  return Dump(line);
}

std::string EndLine(std::string_view ended, std::uint64_t files) {
  return Dump({{"ended", ended}, {"files", files}});
}

std::string UndoStartLine(std::string_view started) { return Dump({{"undo", started}}); }

std::string UndoneLine(std::string_view undone, std::uint64_t restored) {
  return Dump({{"undone", undone}, {"restored", restored}});
}

// Offset 0 makes the next read start at the top of the file; header_read_ false makes Next skip
// the header again.
void ManifestReader::Rewind() {
  buffer_.clear();
  at_ = 0;
  offset_ = 0;
  eof_ = false;
  damaged_ = false;
  header_read_ = false;
}

// The view points into buffer_ and is good only until the next call, which may erase or grow the
// buffer. When no newline is left, the consumed prefix is dropped and a 64 KiB piece read at
// offset_ is appended.
bool ManifestReader::NextLine(std::string_view& line) {
  for (;;) {
    const std::size_t end = buffer_.find('\n', at_);
    if (end != std::string::npos) {
      line = std::string_view(buffer_).substr(at_, end - at_);
      at_ = end + 1;
      return true;
    }
    if (eof_) {
      // A last line without its end was being written when the run was killed: it never was.
      return false;
    }
    // This bounds the buffer: a file of 2 MiB with no newline is marked damaged after a little
    // over 1 MiB has been read.
    if (buffer_.size() - at_ > kMostLineBytes) {
      damaged_ = true;
      return false;
    }
    buffer_.erase(0, at_);
    at_ = 0;
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kPiece);
    const long long n = read_(buffer_.data() + had, kPiece, offset_);
    // A failed read drops the piece just reserved and marks the manifest damaged.
    if (n < 0) {
      buffer_.resize(had);
      damaged_ = true;
      return false;
    }
    buffer_.resize(had + static_cast<std::size_t>(n));
    offset_ += static_cast<std::uint64_t>(n);
    // On the next turn, eof_ returns false if no newline came, so an unfinished tail is never
    // given out.
    if (n == 0) eof_ = true;
  }
}

// The first line after Rewind is skipped unchecked, since ReadSummary has read it as the header.
// Any line that fails to parse or check ends the walk with damaged_ set. Lines that are neither
// records nor amendments come back as Other, for the caller to pass over.
ManifestReader::Line ManifestReader::Next(JournalFile& file) {
  std::string_view text;
  json line;
  while (NextLine(text)) {
    if (!ParseLine(text, line)) {
      damaged_ = true;
      return Line::End;
    }
    if (!header_read_) {
      header_read_ = true;
      continue;
    }
    if (line.contains("n")) {
      if (!ReadFileRecord(line, file)) {
        damaged_ = true;
        return Line::End;
      }
      return Line::File;
    }
    if (line.contains("amend")) {
      if (!Field(line, "amend").is_number_unsigned() ||
          (line.contains("old") && !IsHash(Field(line, "old"))) ||
          (line.contains("new") && !IsHash(Field(line, "new")))) {
        damaged_ = true;
        return Line::End;
      }
      file.Number = Field(line, "amend").get<std::uint64_t>();
      file.OldHash = line.contains("old") ? Field(line, "old").get<std::string>() : std::string();
      file.NewHash = line.contains("new") ? Field(line, "new").get<std::string>() : std::string();
      return Line::Amend;
    }
    return Line::Other;
  }
  return Line::End;
}

bool ManifestReader::ReadSummary(JournalRun& run, const Seen& seen) {
  Rewind();
  std::string_view text;
  json line;
  if (!NextLine(text)) {
    run.Damaged = true;
    // An empty manifest gives true with the run marked damaged; a failed or overlong first read
    // gives false.
    return !damaged_;
  }
  // A bad header still gives a summary, so the run can be listed as damaged.
  if (!ParseLine(text, line) || !ReadHeader(line, run)) {
    run.Damaged = true;
    return true;
  }
  header_read_ = true;
  while (NextLine(text)) {
    if (!ParseLine(text, line)) {
      run.Damaged = true;
      return true;
    }
    JournalFile file;
    if (line.contains("n")) {
      if (!ReadFileRecord(line, file)) {
        run.Damaged = true;
        return true;
      }
      ++run.FileCount;
      if (seen) seen(Line::File, file);
    } else if (line.contains("amend")) {
      if (!Field(line, "amend").is_number_unsigned() ||
          (line.contains("old") && !IsHash(Field(line, "old"))) ||
          (line.contains("new") && !IsHash(Field(line, "new")))) {
        run.Damaged = true;
        return true;
      }
      file.Number = Field(line, "amend").get<std::uint64_t>();
      file.OldHash = line.contains("old") ? Field(line, "old").get<std::string>() : std::string();
      file.NewHash = line.contains("new") ? Field(line, "new").get<std::string>() : std::string();
      if (seen) seen(Line::Amend, file);
    } else if (line.contains("ended") && IsText(Field(line, "ended"))) {
      run.Ended = Field(line, "ended").get<std::string>();
    } else if (line.contains("undo") && IsText(Field(line, "undo"))) {
      run.UndoStarted = true;
    } else if (line.contains("undone") && IsText(Field(line, "undone"))) {
      run.Undone = Field(line, "undone").get<std::string>();
    } else {
      run.Damaged = true;
      return true;
    }
  }
  // A read error or an overlong line partway through also marks the run damaged.
  if (damaged_) run.Damaged = true;
  return true;
}

// value() fills in defaults for missing keys but throws type_error when a key holds the wrong
// type, which the catch turns into false. Records are numbered by position from 1, and ModifiedNs
// stays 0.
bool ParseOlderManifest(std::string_view text, JournalRun& run, std::vector<JournalFile>* files) {
  run.OlderFormat = true;
  json value;
  if (JsonDepth(text, kMostDepth) > kMostDepth) return false;
  value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  try {
    if (!NameFromJson(value.value("target", json()), run.Target) ||
        !NameFromJson(value.value("from", json()), run.FindText) ||
        !NameFromJson(value.value("to", json()), run.ReplaceText) ||
        !NameFromJson(value.value("patterns", json()), run.PatternList))
      return false;
    run.IncludeSubfolders = value.value("subfolders", true);
    run.KeepLineEndings = value.value("keep_line_endings", false);
    run.Started = value.value("started", "");
    run.Ended = value.value("ended", "");
    run.Undone = value.value("undone", "");
    const json listed = value.value("files", json::array());
    if (!listed.is_array()) return false;
    run.FileCount = listed.size();
    std::uint64_t number = 0;
    for (const json& entry : listed) {
      JournalFile file;
      if (!entry.is_object() || !NameFromJson(entry.value("path", json()), file.Path) ||
          !IsPlainRelativePath(file.Path) || !IsHash(entry.value("old", json())) ||
          !IsHash(entry.value("new", json())) || !IsKeptNameValue(entry.value("kept", json())))
        return false;
      // Without a list, each entry is still checked, so a summary-only call still finds damage.
      if (files == nullptr) continue;
      file.Number = ++number;
      file.OldHash = entry["old"].get<std::string>();
      file.NewHash = entry["new"].get<std::string>();
      file.Kept = entry["kept"].get<std::string>();
      files->push_back(std::move(file));
    }
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

}  // namespace tovr
