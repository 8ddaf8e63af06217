// RunQueue: carries what a run on its own thread tells the window over to the window's thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exchange_run.h"

namespace tovr {

// The engine's side is the ExchangeView it calls from the run's thread; the window's thread takes
// what has gathered now and then, in the order the run gave it. Nothing here touches the window.
class RunQueue : public ExchangeView {
 public:
  enum class EventKind { AppendLine, ClearList, EnableClear, DisableClear, PreviewFile };
  struct Event {
    EventKind Kind;
    std::string Line;       // for AppendLine; the file's path below the target for PreviewFile
    bool FileLine = false;  // an AppendLine that names a rewritten file
    // For PreviewFile: the hashes of the file's text as the dry run read it and as it would be.
    std::string OldHash{};
    std::string NewHash{};
  };
  struct Taken {
    std::vector<Event> Events;
    bool Finished = false;          // the run has ended: nothing more will come
    std::int32_t ChangedCount = 0;  // the run's count, once Finished
    // How far the run has got, when it said so since the last call; its totals once Finished.
    std::optional<RunCounts> Counts;
    // The run waits for another run over its folder to end, said since the last call.
    bool Waiting = false;
  };

  void AppendResultLine(std::string_view line) override;
  void AppendResult(const ResultLine& line) override;
  void ClearResultList() override;
  void SetClearEnabled(bool enabled) override;
  // A dry run's file: only its hashes cross, never its texts.
  void PreviewRewrite(std::string_view path, std::string_view old_bytes,
                      std::string_view new_bytes) override;
  void ShowProgress(const RunCounts& counts) override;
  void ShowWaiting() override;

  // The run's thread, last of all.
  void Finish(std::int32_t changed_count, const RunCounts& counts = {});
  // Everything gathered since the last call; the queue is then empty again.
  Taken Take();
  // Makes the queue ready for the next run; only while no run is going.
  void Reset();

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  bool finished_ = false;
  std::int32_t changed_count_ = 0;
  std::optional<RunCounts> counts_;
  bool waiting_ = false;
};

}  // namespace tovr
