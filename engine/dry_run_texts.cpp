/*
 * Finds the text a dry run kept for a file, looked up by its FileId.
 */
#include "engine/dry_run_texts.h"

namespace tovr {

const std::string* DryRunTexts::Find(const FileId& id) const {
  // An empty map answers without hashing the id.
  if (texts_.empty()) return nullptr;
  const auto kept = texts_.find(id);
  return kept == texts_.end() ? nullptr : &kept->second;
}

}  // namespace tovr
