// A plan: what a dry run found, written down so that exactly that is applied later, and nothing
// else. For each file, its path below the target folder and the hashes of its text as the dry run
// read it and of the text it would get. A plan is input from outside (a user may edit it, or
// anybody may have written it): a file whose text is no longer what the plan read is refused, a
// path that climbs out of the target folder or leads out of it through a link is refused, and a
// damaged plan is an error, never a partial guess.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/exchange_run.h"

namespace tovr {

struct PlanEntry {
  std::string Path;     // below the target folder, "/" between folders
  std::string OldHash;  // of the text as the dry run read it
  std::string NewHash;  // of the text it would get
  // How many patterns rewrote it in turn: a file two patterns select is rewritten by the second
  // from the first one's text, and a text may hold an occurrence only the first one made.
  int Passes = 1;
};

struct Plan {
  ExchangeRequest Request;
  bool KeepLineEndings = false;
  // What the dry run left out beside the "!" pieces of its patterns: a plan names no file there.
  std::vector<std::string> Excludes;
  bool IncludeVcs = false;
  // The folders whose relative paths the run put in or looked for, page by page (absolute).
  std::string ToRelative;
  std::string FromRelative;
  bool AnySpelling = false;
  // The target folder the dry run opened: an apply refuses any other folder found at its path
  // (zero: a plan written before plans kept it).
  FileId TargetId;
  std::vector<PlanEntry> Files;  // in the order the dry run met them
  // Made by the window's preview, not written down: a file changed since is said so.
  bool Preview = false;
};

// The plan of a run of `request` with the user's values in `options`, its files still to be
// gathered: the one place a run's values are copied into a plan.
Plan PlanOf(const ExchangeRequest& request, const ExchangeOptions& options);

// Gathers a dry run's previews into `plan`'s files: one entry a path, its hashes those of the text
// the dry run read first and of the one it made last.
class PlanCollector {
 public:
  explicit PlanCollector(Plan& plan) : plan_(plan) {}
  void Add(std::string_view path, std::string_view old_bytes, std::string_view new_bytes);

 private:
  Plan& plan_;
  std::unordered_map<std::string, std::size_t> index_;
};

// A plan's own reasons.
enum class PlanError {
  ChangedSincePlan = 1,  // a file no longer holds the text the plan read
  ChangedSincePreview,   // the same, of a window's preview
  OtherTarget,           // the folder at the target's path is not the one the plan was made of
};
std::error_code MakeError(PlanError error);

std::string PlanText(const Plan& plan);
// False with `why` when `text` is not a plan this program writes.
bool ParsePlan(std::string_view text, Plan& plan, std::string& why);

// Whether every path of the plan stays inside its target folder as the tree is now: every folder
// on the way is a folder and no link (a run never walks through one), and no file is a link that
// leads out of the target. `path` gets the first that does not. An error on the target folder
// itself is returned as it is; any other (a file gone) is left for the apply to say.
std::error_code CheckPlanPaths(const Plan& plan, std::string& path);

// The text `entry`'s file holds now and the one the plan would give it, for showing the change: an
// error when it cannot be read below the target, or holds another text than the plan read.
std::error_code PlannedTexts(const Plan& plan, const PlanEntry& entry, std::string& old_text,
                             std::string& new_text);

// Rewrites each file of the plan that still holds the text the plan read into the text it planned,
// through the same safe replace as a run, with the same lines; a file changed since gets
// `!   name : changed since the plan`. A real run: journaled (and so undone) as any other.
ExchangeSummary ApplyPlan(const Plan& plan, ExchangeView& view, std::int32_t& changed_count,
                          const ExchangeOptions& options = {});

}  // namespace tovr
