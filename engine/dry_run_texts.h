// A dry run writes nothing, yet a later pattern must see the text an earlier one would have
// written: those texts are kept here, in memory, and only for files a later pattern selects.
#pragma once

#include <string>
#include <unordered_map>

#include "engine/file_system.h"

namespace tovr {

class DryRunTexts {
 public:
  // The text `id` would have now, or null when it would still have what is on disk.
  const std::string* Find(const FileId& id) const;
  void Keep(const FileId& id, const std::string& text) { texts_[id] = text; }

 private:
  std::unordered_map<FileId, std::string, FileIdHash> texts_;
};

}  // namespace tovr
