// Test helpers that need a second process: limits, namespaces and identities that must not leak
// into the test runner, and other programs racing a run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tovr::testing {

// Runs `body` in a child process and returns what it returned (and "<child died>" after it, when
// it did not end normally).
std::string InChild(const std::function<std::string()>& body);

// Becomes the unprivileged user 65534 with no supplementary groups left over from root. False
// when the system refuses.
bool DropToNobody();

// All the entries below `root` whose names mark them as one of the run's own temporary files.
std::vector<std::string> LeftoverTemporaries(const std::string& root);

}  // namespace tovr::testing
