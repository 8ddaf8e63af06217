#include "engine/journal_manifest.h"

#include <chrono>
#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <nlohmann/json.hpp>

namespace tovr {
namespace {

using nlohmann::json;

// Names and texts are bytes, and the manifest is UTF-8: one that is not UTF-8 is kept as an array
// of its bytes, so that undo finds the very file again.
json NameToJson(const std::string& name) {
  try {
    (void)json(name).dump();
    return name;
  } catch (const json::exception&) {
    return json::binary({name.begin(), name.end()});
  }
}

std::string NameFromJson(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_binary()) return std::string(value.get_binary().begin(), value.get_binary().end());
  // A binary value comes back from the text as {"bytes": [...], "subtype": null}.
  if (value.is_object() && value.contains("bytes") && value["bytes"].is_array()) {
    std::string bytes;
    for (const json& byte : value["bytes"]) bytes += static_cast<char>(byte.get<int>());
    return bytes;
  }
  return {};
}

}  // namespace

void Now(std::string& id_part, std::string& shown) {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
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

namespace {

json ToJson(const JournalRun& run) {
  json files = json::array();
  for (const JournalFile& file : run.Files) {
    files.push_back({{"path", NameToJson(file.Path)},
                     {"old", file.OldHash},
                     {"new", file.NewHash},
                     {"kept", file.Kept}});
  }
  return {{"target", NameToJson(run.Target)},
          {"from", NameToJson(run.FindText)},
          {"to", NameToJson(run.ReplaceText)},
          {"patterns", NameToJson(run.PatternList)},
          {"subfolders", run.IncludeSubfolders},
          {"keep_line_endings", run.KeepLineEndings},
          {"started", run.Started},
          {"ended", run.Ended},
          {"undone", run.Undone},
          {"files", std::move(files)}};
}

}  // namespace

std::string ManifestText(const JournalRun& run) {
  return ToJson(run).dump(1, ' ', false, json::error_handler_t::strict) + "\n";
}

namespace {

bool FromJsonValue(const json& value, JournalRun& run) {
  if (value.is_discarded() || !value.is_object()) return false;
  run.Target = NameFromJson(value.value("target", json()));
  run.FindText = NameFromJson(value.value("from", json()));
  run.ReplaceText = NameFromJson(value.value("to", json()));
  run.PatternList = NameFromJson(value.value("patterns", json()));
  run.IncludeSubfolders = value.value("subfolders", true);
  run.KeepLineEndings = value.value("keep_line_endings", false);
  run.Started = value.value("started", "");
  run.Ended = value.value("ended", "");
  run.Undone = value.value("undone", "");
  run.Files.clear();
  for (const json& file : value.value("files", json::array())) {
    if (!file.is_object()) return false;
    run.Files.push_back({NameFromJson(file.value("path", json())), file.value("old", ""),
                         file.value("new", ""), file.value("kept", "")});
  }
  return true;
}

}  // namespace

bool ParseManifest(std::string_view text, JournalRun& run) {
  // A manifest damaged by hand, with a value of the wrong type, is a run left out.
  try {
    return FromJsonValue(json::parse(text), run);
  } catch (const json::exception&) {
    return false;
  }
}

std::string HashText(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return text;
}

}  // namespace tovr
