// Running out of descriptors, one policy with named bounds. The run's own thread holds what it can
// let go of (its staged files, each holding its folder): it lets go of them and tries once more,
// and a file that still cannot be opened gets its line rather than a run that tries for ever.
// Work beside the walk (a commit, a write on a thread) cannot let go of what the walk holds: it
// waits a little for a descriptor to come free, and then leaves the file to the run's own thread.
#pragma once

#include <chrono>
#include <system_error>
#include <thread>

namespace tovr {

inline bool IsOutOfDescriptors(const std::error_code& error) {
  return error == std::errc::too_many_files_open;
}

// How often the run's thread makes room and tries again.
inline constexpr int kTriesAfterMakingRoom = 1;
// How long work beside the walk waits for a descriptor, in all.
inline constexpr int kDescriptorWaits = 10;
inline constexpr std::chrono::milliseconds kDescriptorWait{20};

// `attempt` (from 0) on the run's thread: `make_room` lets go of what the run holds, and
// `attempt` once more. With nothing to let go of (`make_room` false), the error stands.
template <typename Attempt, typename MakeRoom>
std::error_code WithRoomMade(Attempt attempt, MakeRoom make_room) {
  std::error_code error = attempt();
  for (int tries = 0; IsOutOfDescriptors(error) && tries < kTriesAfterMakingRoom; ++tries) {
    if (!make_room()) break;
    error = attempt();
  }
  return error;
}

// `attempt` beside the walk, waiting a little for a descriptor between tries.
template <typename Attempt>
std::error_code WaitingForADescriptor(Attempt attempt) {
  std::error_code error = attempt();
  for (int wait = 0; IsOutOfDescriptors(error) && wait < kDescriptorWaits; ++wait) {
    std::this_thread::sleep_for(kDescriptorWait);
    error = attempt();
  }
  return error;
}

}  // namespace tovr
