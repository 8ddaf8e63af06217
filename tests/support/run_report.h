// What a failed expectation about a program run says (POSIX only): the command that starts it
// again from a shell, how it ended, what it wrote (bounded), and what it did to the tree the test
// watched. A message streamed after an expectation is made only when the expectation fails:
//
//   EXPECT_EQ(end.Status(), 0) << Describe(end);
#pragma once

#include <string>
#include <string_view>

#include "tests/support/process.h"

namespace tovr::testing {

// `word` as a POSIX shell reads it back: as it is when no character of it means anything to the
// shell, otherwise in single quotes.
std::string ShellQuoted(std::string_view word);

// The command that starts `start` from a shell: its folder, its environment, its arguments and
// where its streams go.
std::string CommandLine(const ProgramStart& start);

// The whole report of one run, over several lines, ending with a line end.
std::string Describe(const ProgramEnd& end);

}  // namespace tovr::testing
