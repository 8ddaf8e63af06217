#include "engine/plan.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "engine/exchange_runner.h"
#include "engine/journal_manifest.h"
#include "engine/json_values.h"
#include "engine/listed_folders.h"
#include "engine/platform.h"
#include "engine/relative_links.h"
#include "engine/result_lines.h"
#include "engine/run_journal.h"
#include "engine/run_session.h"
#include "engine/spellings.h"
#include "engine/target_patterns.h"

namespace tovr {
namespace {

using nlohmann::json;

constexpr int kPlanVersion = 1;
// A name that is not UTF-8 is an array of its bytes in an object, in a file's entry in the list of
// files in the plan: five levels.
constexpr int kMostDepth = 5;
// A run has one pass a pattern, and a pattern list longer than this is no list a person types.
constexpr std::uint64_t kMostPasses = 1024;

// What the plan's run left out: its exclusions and the "!" pieces of its patterns (checked by
// ParsePlan).
Exclusions PlanExclusions(const Plan& plan) {
  Exclusions exclusions{plan.Excludes, plan.IncludeVcs};
  for (std::string& glob : ExcludesOfPatternList(plan.Request.PatternList))
    exclusions.Globs.push_back(std::move(glob));
  return exclusions;
}

// A plan's pairs, held to what a pairs file may hold: a plan is input from outside.
bool ReadPlanPairs(const json& value, std::vector<TextPair>& pairs) {
  if (!value.is_array() || value.empty()) return false;
  PairsGathering gathering(pairs);
  for (const json& entry : value) {
    TextPair pair;
    if (!entry.is_object() || !entry.contains("line") || !entry["line"].is_number_unsigned() ||
        !entry.contains("from") || !NameFromJson(entry["from"], pair.From) ||
        !entry.contains("to") || !NameFromJson(entry["to"], pair.To) ||
        !gathering.Refuses(pair.From, pair.To).empty())
      return false;
    pair.Line = entry["line"].get<std::size_t>();
    if (!gathering.Add(std::move(pair)).empty()) return false;
  }
  return PairsFitTable(pairs);
}

class PlanErrors : public std::error_category {
 public:
  const char* name() const noexcept override { return "tovr-plan"; }
  std::string message(int code) const override {
    switch (static_cast<PlanError>(code)) {
      case PlanError::ChangedSincePlan:
        return "changed since the plan";
      case PlanError::ChangedSincePreview:
        return "changed since the preview";
      case PlanError::OtherTarget:
        return "the folder there now is not the folder the plan was made of";
    }
    return "unknown error";
  }
};

// What a file whose text is no longer what the plan read gets: said as the plan was made.
std::error_code ChangedSince(const Plan& plan) {
  return MakeError(plan.Preview ? PlanError::ChangedSincePreview : PlanError::ChangedSincePlan);
}

// The root held is the folder the plan was made of, when the plan knows which.
std::error_code CheckTarget(const Plan& plan, const FolderRef& root) {
  if (plan.TargetId == FileId{}) return {};
  FileId id;
  if (std::error_code error = platform::FolderIdOf(root, id)) return error;
  return id == plan.TargetId ? std::error_code() : MakeError(PlanError::OtherTarget);
}

// The text the plan planned for a file now holding `bytes`: built again by the plan's own texts and
// rules, as often as patterns rewrote it, and checked against the plan's hashes both ways.
// `pairs`: the automata of the plan's pairs, for a plan of many pairs.
RewriteResult Planned(const Plan& plan, const PlanEntry& entry, std::string_view bytes,
                      std::string& out, const PairSet* pairs) {
  if (HashText(bytes) != entry.OldHash) return {RewriteStatus::Failed, ChangedSince(plan)};
  // The texts of the entry's own folder, as its run had them.
  std::string find;
  std::string replace;
  const std::size_t slash = entry.Path.rfind('/');
  const PageTexts texts(plan.Request.TargetText, plan.Request.FindText, plan.Request.ReplaceText,
                        plan.ToRelative, plan.FromRelative);
  if (pairs == nullptr &&
      !texts.For(slash == std::string::npos ? std::string_view()
                                            : std::string_view(entry.Path).substr(0, slash),
                 find, replace))
    return {RewriteStatus::Failed, ChangedSince(plan)};
  std::string spelled;
  if (pairs == nullptr && plan.AnySpelling && plan.FromRelative.empty())
    bytes = WithOneSpelling(find, bytes, spelled);
  const auto build_once = [&](std::string_view text) {
    if (pairs != nullptr) return BuildRewrittenPairs(text, *pairs, out, {plan.KeepLineEndings});
    if (texts.Varies())
      return BuildRewrittenLinks(slash == std::string::npos
                                     ? std::string_view(entry.Path)
                                     : std::string_view(entry.Path).substr(slash + 1),
                                 text, find, replace, out, {plan.KeepLineEndings});
    return BuildRewrittenText(text, find, replace, out, {plan.KeepLineEndings});
  };
  RewriteResult built;
  std::string earlier;
  for (int pass = 0; pass < entry.Passes; ++pass) {
    if (pass > 0) earlier.swap(out);
    const RewriteResult once = build_once(pass == 0 ? bytes : std::string_view(earlier));
    if (once.Status == RewriteStatus::NotText) return once;
    if (once.Status != RewriteStatus::Rewritten) return {RewriteStatus::Failed, ChangedSince(plan)};
    built.Status = once.Status;
    built.Replacements += once.Replacements;
    AddPairCounts(built.PairCounts, once.PairCounts);
  }
  if (HashText(out) != entry.NewHash) return {RewriteStatus::Failed, ChangedSince(plan)};
  return built;
}

// The plan's target folder as the run walks it: each folder reached from the root without a link,
// and a file read only where it stays below the root.
class PlanTree {
 public:
  explicit PlanTree(const Plan& plan)
      : plan_(plan), root_(RootPath(plan.Request.TargetText)), exclusions_(PlanExclusions(plan)) {
    tree_.LeaveOut(&exclusions_);
  }
  std::error_code Open() {
    if (std::error_code error = tree_.OpenRoot(root_)) return error;
    if (std::error_code error = CheckTarget(plan_, *tree_.Root())) return error;
    return tree_.Open(root_, nullptr);
  }
  // Opens the folder of `path` (below the root, "/" between folders) unless it is open already.
  std::error_code OpenFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    name_ = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (folder == open_folder_ && tree_.IsOpen()) return {};
    native_ = root_;
    if (!folder.empty()) {
      native_ += kPathSeparator;
      native_ += folder;
      if (kPathSeparator != '/') std::replace(native_.begin(), native_.end(), '/', kPathSeparator);
    }
    open_folder_ = folder;
    return tree_.Open(native_, nullptr);
  }
  // Reads the file of the path given last to OpenFolderOf.
  FileRead Read(ByteBuffer& buffer) {
    return tree_.ReadFile(name_, EntryKind::Unknown, native_ + kPathSeparator + name_, buffer);
  }

 private:
  const Plan& plan_;
  std::string root_;
  Exclusions exclusions_;
  OpenFolder tree_;
  std::string open_folder_ = "\n";  // none yet
  std::string native_;
  std::string name_;
};

// Applying: a file that still holds what the plan read gets the text the plan planned, built again
// by the plan's own texts and rules and checked against its hash.
class PlanRule : public ReplayRule<PlanEntry> {
 public:
  explicit PlanRule(const Plan& plan)
      : plan_(plan),
        pairs_(plan.Request.Pairs.empty() ? nullptr
                                          : std::make_unique<const PairSet>(plan.Request.Pairs)) {}

 protected:
  RewriteResult BuildFrom(const PlanEntry& entry, std::string_view bytes,
                          std::string& out) override {
    return Planned(plan_, entry, bytes, out, pairs_.get());
  }
  bool RebuildFrom(const PlanEntry& entry, std::string_view current, std::string& out) override {
    return Planned(plan_, entry, current, out, pairs_.get()).Status == RewriteStatus::Rewritten;
  }

 private:
  const Plan& plan_;
  const std::unique_ptr<const PairSet> pairs_;
};

}  // namespace

std::error_code MakeError(PlanError error) {
  static const PlanErrors category;
  return std::error_code(static_cast<int>(error), category);
}

Plan PlanOf(const ExchangeRequest& request, const ExchangeOptions& options) {
  Plan plan;
  plan.Request = request;
  plan.KeepLineEndings = options.KeepLineEndings;
  plan.Excludes = options.Excludes;
  plan.IncludeVcs = options.IncludeVcs;
  plan.ToRelative = options.ToRelative;
  plan.FromRelative = options.FromRelative;
  plan.AnySpelling = options.AnySpelling;
  return plan;
}

void PlanCollector::Add(std::string_view path, std::string_view old_bytes,
                        std::string_view new_bytes) {
  const auto [found, added] = index_.try_emplace(std::string(path), plan_.Files.size());
  if (added) {
    plan_.Files.push_back({std::string(path), HashText(old_bytes), HashText(new_bytes)});
    return;
  }
  PlanEntry& entry = plan_.Files[found->second];
  entry.NewHash = HashText(new_bytes);
  ++entry.Passes;
}

std::string PlanText(const Plan& plan) {
  // In the order a person reads it: what the run is, then its files.
  using ordered = nlohmann::ordered_json;
  ordered files = ordered::array();
  for (const PlanEntry& entry : plan.Files) {
    ordered file = {
        {"path", NameToJson(entry.Path)}, {"old", entry.OldHash}, {"new", entry.NewHash}};
    if (entry.Passes != 1) file["passes"] = entry.Passes;
    files.push_back(std::move(file));
  }
  ordered document = {{"tovr_plan", kPlanVersion},
                      {"target", NameToJson(plan.Request.TargetText)},
                      {"from", NameToJson(plan.Request.FindText)},
                      {"to", NameToJson(plan.Request.ReplaceText)},
                      {"patterns", NameToJson(plan.Request.PatternList)},
                      {"subfolders", plan.Request.IncludeSubfolders},
                      {"keep_line_endings", plan.KeepLineEndings}};
  if (plan.TargetId != FileId{})
    document["target_id"] = {plan.TargetId.Device, plan.TargetId.Inode};
  // Written only when used, so that a plan of a run without them reads as plans always have.
  if (!plan.Excludes.empty()) {
    ordered excludes = ordered::array();
    for (const std::string& glob : plan.Excludes) excludes.push_back(ordered(NameToJson(glob)));
    document["exclude"] = std::move(excludes);
  }
  if (plan.IncludeVcs) document["include_vcs"] = true;
  if (!plan.Request.Pairs.empty()) {
    ordered pairs = ordered::array();
    for (const TextPair& pair : plan.Request.Pairs)
      pairs.push_back(
          {{"line", pair.Line}, {"from", NameToJson(pair.From)}, {"to", NameToJson(pair.To)}});
    document["pairs"] = std::move(pairs);
  }
  if (plan.AnySpelling) document["any_spelling"] = true;
  if (!plan.ToRelative.empty()) document["to_relative"] = ordered(NameToJson(plan.ToRelative));
  if (!plan.FromRelative.empty())
    document["from_relative"] = ordered(NameToJson(plan.FromRelative));
  document["files"] = std::move(files);
  return document.dump(1, ' ', false, ordered::error_handler_t::strict) + "\n";
}

bool ParsePlan(std::string_view text, Plan& plan, std::string& why) {
  plan = Plan{};
  if (JsonDepth(text, kMostDepth) > kMostDepth) {
    why = "it is nested deeper than a plan is";
    return false;
  }
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    why = "it is not JSON (cut short, or damaged)";
    return false;
  }
  if (!document.is_object() || !document.contains("tovr_plan") ||
      document["tovr_plan"] != kPlanVersion) {
    why = "it is not a plan of this program";
    return false;
  }
  const auto field = [&](const char* key) -> const json& {
    static const json kNone;
    const auto found = document.find(key);
    return found == document.end() ? kNone : *found;
  };
  if (!NameFromJson(field("target"), plan.Request.TargetText) || plan.Request.TargetText.empty() ||
      !NameFromJson(field("from"), plan.Request.FindText) ||
      !NameFromJson(field("to"), plan.Request.ReplaceText) ||
      !NameFromJson(field("patterns"), plan.Request.PatternList) ||
      !field("subfolders").is_boolean() || !field("keep_line_endings").is_boolean() ||
      !field("files").is_array()) {
    why = "a value of the run is missing or of the wrong type";
    return false;
  }
  plan.Request.IncludeSubfolders = field("subfolders").get<bool>();
  plan.KeepLineEndings = field("keep_line_endings").get<bool>();
  // Plans written before folders could be left out hold neither value.
  if (document.contains("exclude")) {
    if (!field("exclude").is_array()) {
      why = "a value of the run is missing or of the wrong type";
      return false;
    }
    for (const json& value : field("exclude")) {
      std::string glob;
      if (!NameFromJson(value, glob) || !ExclusionProblem(glob).empty()) {
        why = "an exclusion of the plan is no glob to leave out by";
        return false;
      }
      plan.Excludes.push_back(std::move(glob));
    }
  }
  if (document.contains("target_id")) {
    const json& id = field("target_id");
    if (!id.is_array() || id.size() != 2 || !id[0].is_number_unsigned() ||
        !id[1].is_number_unsigned()) {
      why = "a value of the run is missing or of the wrong type";
      return false;
    }
    plan.TargetId = FileId{id[0].get<std::uint64_t>(), id[1].get<std::uint64_t>()};
  }
  if (document.contains("any_spelling")) {
    if (!field("any_spelling").is_boolean()) {
      why = "a value of the run is missing or of the wrong type";
      return false;
    }
    plan.AnySpelling = field("any_spelling").get<bool>();
  }
  if (document.contains("include_vcs")) {
    if (!field("include_vcs").is_boolean()) {
      why = "a value of the run is missing or of the wrong type";
      return false;
    }
    plan.IncludeVcs = field("include_vcs").get<bool>();
  }
  if (document.contains("pairs") && !ReadPlanPairs(field("pairs"), plan.Request.Pairs)) {
    why =
        "a pair of the plan is missing a value, has one of the wrong type, or is no pair a run "
        "takes";
    return false;
  }
  for (const auto& [key, folder] : {std::pair{"to_relative", &plan.ToRelative},
                                    std::pair{"from_relative", &plan.FromRelative}}) {
    if (!document.contains(key)) continue;
    if (!NameFromJson(field(key), *folder) || folder->empty()) {
      why = "a value of the run is missing or of the wrong type";
      return false;
    }
  }
  for (const std::string& glob : ExcludesOfPatternList(plan.Request.PatternList)) {
    if (!ExclusionProblem(glob).empty()) {
      why = "a \"!\" piece of its patterns is no glob to leave out by";
      return false;
    }
  }
  const Exclusions exclusions = PlanExclusions(plan);
  // A file is rewritten at most once a pattern of the plan's own run.
  const std::uint64_t most_passes =
      std::min<std::uint64_t>(PassesOf(plan.Request.PatternList), kMostPasses);
  std::unordered_set<std::string> paths;
  for (const json& file : field("files")) {
    PlanEntry entry;
    if (!file.is_object() || !file.contains("path") || !NameFromJson(file["path"], entry.Path) ||
        !file.contains("old") || !IsHash(file["old"]) || !file.contains("new") ||
        !IsHash(file["new"])) {
      why = "a file's entry is missing a value or has one of the wrong type";
      return false;
    }
    // Only a plain path below the target folder: no way up, no absolute path.
    if (!IsPlainRelativePath(entry.Path)) {
      why =
          "the path \"" + EscapeName(entry.Path) + "\" is not a plain path below the target folder";
      return false;
    }
    // An apply leaves out what its run left out, whatever was added to the plan since.
    if (IsPathLeftOut(exclusions, entry.Path)) {
      why = "the path \"" + EscapeName(entry.Path) + "\" is in what the plan's run leaves out";
      return false;
    }
    if (file.contains("passes")) {
      const json& passes = file["passes"];
      if (!passes.is_number_unsigned() || passes.get<std::uint64_t>() < 1 ||
          passes.get<std::uint64_t>() > most_passes) {
        why = "a file's entry has a number of passes no run makes";
        return false;
      }
      entry.Passes = passes.get<int>();
    }
    if (!paths.insert(entry.Path).second) {
      why = "the path \"" + EscapeName(entry.Path) + "\" is listed twice";
      return false;
    }
    entry.OldHash = file["old"].get<std::string>();
    entry.NewHash = file["new"].get<std::string>();
    plan.Files.push_back(std::move(entry));
  }
  return true;
}

std::error_code CheckPlanPaths(const Plan& plan, std::string& path) {
  path.clear();
  PlanTree tree(plan);
  if (std::error_code error = tree.Open()) return error;
  ByteBuffer buffer;
  for (const PlanEntry& entry : plan.Files) {
    if (const std::error_code error = tree.OpenFolderOf(entry.Path)) {
      if (error == MakeError(RunError::LeftOut)) {
        path = entry.Path;
        return error;
      }
      // A folder that is a link is refused by its open as "not a folder" or as a loop, as is a
      // file where the plan has a folder: either way the plan no longer fits the tree.
      if (error == std::errc::too_many_symbolic_link_levels ||
          error == std::errc::not_a_directory || error == std::errc::cross_device_link ||
          error == MakeError(RunError::OutsideTarget) || error == MakeError(RunError::InJournal)) {
        path = entry.Path;
        return MakeError(RunError::OutsideTarget);
      }
      continue;
    }
    const FileRead read = tree.Read(buffer);
    if (read.Error == MakeError(RunError::OutsideTarget) ||
        read.Error == MakeError(RunError::InJournal) ||
        read.Error == MakeError(RunError::LeftOut)) {
      path = entry.Path;
      return read.Error;
    }
  }
  return {};
}

std::error_code PlannedTexts(const Plan& plan, const PlanEntry& entry, std::string& old_text,
                             std::string& new_text) {
  PlanTree tree(plan);
  std::error_code error = tree.Open();
  if (!error) error = tree.OpenFolderOf(entry.Path);
  if (error) return error;
  ByteBuffer buffer;
  const FileRead read = tree.Read(buffer);
  if (read.Status == ReadStatus::NotRegular) return MakeError(RunError::OutsideTarget);
  if (read.Status != ReadStatus::Ok) return read.Error;
  old_text.assign(read.Bytes);
  const std::unique_ptr<const PairSet> pairs =
      plan.Request.Pairs.empty() ? nullptr : std::make_unique<const PairSet>(plan.Request.Pairs);
  const RewriteResult built = Planned(plan, entry, old_text, new_text, pairs.get());
  if (built.Status != RewriteStatus::Rewritten) return built.Error;
  return {};
}

ExchangeSummary ApplyPlan(const Plan& plan, ExchangeView& view, std::int32_t& changed_count,
                          const ExchangeOptions& options) {
  changed_count = 0;
  view.ClearResultList();
  const std::string root = RootPath(plan.Request.TargetText);
  PlanRule rule(plan);
  ExchangeOptions applied = options;
  applied.KeepLineEndings = plan.KeepLineEndings;
  applied.DryRun = false;
  RunSession session(plan.Request, view, changed_count, applied, &rule);
  if (!session.EnoughOpenFiles() || !session.OpenTarget(root)) return session.Finish();
  if (const std::error_code other = CheckTarget(plan, *session.Runner().Root())) {
    session.Summary().TargetError = other;
    return session.Finish();
  }
  if (!plan.Files.empty() && !session.StartJournal()) return session.Finish();
  std::size_t next = 0;
  ListedFolders<PlanEntry> folders(
      [&](PlanEntry& entry) {
        if (next >= plan.Files.size()) return false;
        entry = plan.Files[next++];
        return true;
      },
      [](const PlanEntry& entry) -> const std::string& { return entry.Path; }, root);
  rule.SetRecords(&folders.Records());
  // Left out by the one resolver below the target, however the plan's path names it.
  session.Runner().SetExclusions(PlanExclusions(plan), root);
  session.Runner().StepThrough(folders, root);
  return session.Finish();
}

}  // namespace tovr
