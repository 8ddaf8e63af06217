// A run that goes through a list of files instead of walking a tree (an undo's records, a plan's
// entries): the list's folders, each run of consecutive files of one folder one folder for the
// run's step, in the list's order; and the rule that replays each file's record.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/exchange_runner.h"
#include "engine/file_system.h"
#include "engine/look_ahead.h"

namespace tovr {

template <typename Record>
class ListedFolders : public FolderSource {
 public:
  // `next` gives the list's next record, false at the end; `path_of` a record's path below the
  // root, "/" between folders.
  ListedFolders(std::function<bool(Record&)> next,
                std::function<const std::string&(const Record&)> path_of, std::string root)
      : next_(std::move(next)), path_of_(std::move(path_of)), root_(std::move(root)) {}

  FolderAhead* Next() override {
    ahead_.Listing.Files.clear();
    ahead_.Listing.FileKinds.clear();
    ahead_.Looks.clear();
    records_.clear();
    std::string folder;
    while (Peek()) {
      const std::string& path = path_of_(next_record_);
      const std::size_t slash = path.rfind('/');
      const std::string below = slash == std::string::npos ? "" : path.substr(0, slash);
      if (!records_.empty() && below != folder) break;
      folder = below;
      ahead_.Listing.Files.push_back(path.substr(slash == std::string::npos ? 0 : slash + 1));
      // Not said by any listing: asked of the file system, without following a link.
      ahead_.Listing.FileKinds.push_back(EntryKind::Unknown);
      ahead_.Looks.push_back(Look::Examine);
      records_.push_back(std::move(next_record_));
      have_next_ = false;
    }
    if (records_.empty()) return nullptr;
    ahead_.Selected = records_.size();
    ahead_.Path = root_;
    if (!folder.empty()) {
      std::string native = folder;
      if (kPathSeparator != '/') std::replace(native.begin(), native.end(), '/', kPathSeparator);
      ahead_.Path += kPathSeparator;
      ahead_.Path += native;
    }
    return &ahead_;
  }

  // The records of the folder Next gave last, in its listing's order.
  const std::vector<Record>& Records() const { return records_; }

 private:
  bool Peek() {
    if (!have_next_) have_next_ = next_(next_record_);
    return have_next_;
  }

  std::function<bool(Record&)> next_;
  std::function<const std::string&(const Record&)> path_of_;
  std::string root_;
  FolderAhead ahead_;
  std::vector<Record> records_;
  Record next_record_{};
  bool have_next_ = false;
};

// Replaying a list: a file gets the text its record says, built by `BuildFrom`; a file another
// program changes after it is staged is built again from its record by `RebuildFrom`. The records
// of the files staged and not yet settled are kept by path meanwhile (a batch is put in place on
// another thread).
template <typename Record>
class ReplayRule : public FileRule {
 public:
  // The records of the folder the run steps through, in its listing's order.
  void SetRecords(const std::vector<Record>* records) { records_ = records; }

  RewriteResult Build(const FileRead& read, std::string_view bytes, std::size_t index,
                      std::string& out) final {
    const Record& record = (*records_)[index];
    RewriteResult result = BuildFrom(record, bytes, out);
    if (result.Status != RewriteStatus::Rewritten) return result;
    const std::lock_guard lock(mutex_);
    in_flight_[read.Spot.Path] = record;
    return result;
  }

  bool Rebuild(const std::string& path, std::string_view current, std::string& out) final {
    Record record;
    {
      const std::lock_guard lock(mutex_);
      const auto found = in_flight_.find(path);
      if (found == in_flight_.end()) return false;
      record = found->second;
    }
    return RebuildFrom(record, current, out);
  }

  void Settled(const std::string& path, bool) final {
    const std::lock_guard lock(mutex_);
    in_flight_.erase(path);
  }

 protected:
  const Record& RecordAt(std::size_t index) const { return (*records_)[index]; }
  virtual RewriteResult BuildFrom(const Record& record, std::string_view bytes,
                                  std::string& out) = 0;
  virtual bool RebuildFrom(const Record& record, std::string_view current, std::string& out) = 0;

 private:
  const std::vector<Record>* records_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<std::string, Record> in_flight_;  // staged, by the path they were read by
};

}  // namespace tovr
