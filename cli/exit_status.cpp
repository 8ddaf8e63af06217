#include "cli/exit_status.h"

#include "engine/file_system.h"

namespace tovr::cli {

std::error_code TargetListingError(const ExchangeSummary& summary, const ExchangeRequest& request) {
  if (summary.TargetListed && !request.PatternList.empty()) return {};
  // The run's root path: the engine removes exactly one trailing separator.
  std::string root = request.TargetText;
  if (!root.empty() && root.back() == kPathSeparator) root.pop_back();
  FolderListing listing;
  return ListFolder(root, listing);
}

int ExitStatusOf(const ExchangeSummary& summary, const std::error_code& listing_error,
                 bool output_written) {
  if (listing_error) return kExitCannotList;
  if (summary.FailureLines > 0 || !output_written) return kExitFailures;
  return kExitDone;
}

}  // namespace tovr::cli
