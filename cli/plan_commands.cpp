#include "cli/plan_commands.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "cli/views.h"
#include "engine/file_system.h"
#include "engine/result_lines.h"

namespace tovr::cli {
namespace {

void Say(const std::string& text) {
  PrintTo(stderr, std::string(kProgramName) + ": " + text + "\n");
}

// A plan is read whole into memory; a file larger than this is no plan of a real tree.
constexpr std::size_t kLargestPlan = std::size_t{512} << 20;

}  // namespace

bool ReadPairsFile(const std::string& file, std::vector<TextPair>& pairs) {
  const std::string why = tovr::ReadPairsFile(file, pairs, "name the file itself");
  if (why.empty()) return true;
  Say("--pairs " + EscapeName(file) + ": " + why + "; nothing was done");
  return false;
}

bool WritePlan(const std::string& file, Plan plan) {
  // Applied from another folder, a relative target would name another tree.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(plan.Request.TargetText, error);
  if (!error) plan.Request.TargetText = absolute.string();
  try {
    error = WriteWholeFile(file, PlanText(plan));
  } catch (const std::bad_alloc&) {
    error = MakeError(RunError::NotEnoughMemory);
  }
  if (error) Say("cannot write the plan " + EscapeName(file) + ": " + error.message());
  return !error;
}

int Apply(const std::string& file, ExchangeView& view, const ExchangeOptions& options,
          ExchangeSummary& summary, std::vector<TextPair>* pairs) {
  Plan plan;
  std::string why;
  try {
    // A plan chooses what is written, as the journal does: read only from a file of the user's
    // own that no one else may write, judged on the very file that is read (never through a link
    // at its name).
    std::string text;
    const std::error_code read = ReadOwnFile(file, text, kLargestPlan, false);
    if (read == std::errc::file_too_large) {
      why = "it is larger than any plan";
    } else if (read) {
      why = read == std::errc::invalid_argument ? "it is not a file"
            : read == std::errc::too_many_symbolic_link_levels
                ? "it is a link (name the plan file itself)"
                : read.message();
      Say("cannot read the plan " + EscapeName(file) + ": " + why + "; nothing was written");
      return kExitWrongUsage;
    } else if (!ParsePlan(text, plan, why)) {
      plan = Plan{};
    }
  } catch (const std::bad_alloc&) {
    why = MakeError(RunError::NotEnoughMemory).message();
  }
  if (why.empty()) {
    std::string path;
    const std::error_code unfit = CheckPlanPaths(plan, path);
    if (unfit == MakeError(PlanError::OtherTarget)) {
      why = "the target folder " + EscapeName(plan.Request.TargetText) +
            " is not the folder it was made of";
    } else if (unfit == MakeError(RunError::LeftOut) && !path.empty()) {
      why = "the path \"" + EscapeName(path) + "\" leads into what the plan's run leaves out";
    } else if (unfit && !path.empty()) {
      why = "the path \"" + EscapeName(path) +
            "\" does not stay inside the target folder (a link, or no folder, on its way)";
    }
  }
  if (!why.empty()) {
    Say("the plan " + EscapeName(file) + " cannot be applied: " + why + "; nothing was written");
    return kExitWrongUsage;
  }
  std::int32_t changed_count = 0;
  if (pairs != nullptr) *pairs = plan.Request.Pairs;
  summary = ApplyPlan(plan, view, changed_count, options);
  if (summary.TargetError) SayCannotList(plan.Request.TargetText, summary.TargetError);
  return kExitDone;
}

}  // namespace tovr::cli
