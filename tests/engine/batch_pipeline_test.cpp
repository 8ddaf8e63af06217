// The batch pipeline on its own, on a real folder: batches staged, sent to be put in place beside
// the walk, received, committed here or discarded.
#include "engine/batch_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "engine/fault_injection.h"
#include "engine/own_files.h"
#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

// Steps: "Sname" stages name's text with "A" made "B"; "E name" appends " A" to it (another
// program); "X" sends the staged batch; "R" receives the sent one; "C" commits here; "D" discards.
// Each result is noted as its name and 'r' (replaced), 'u' (no longer needed) or 'f' (failed).
struct PipelineCase {
  const char* what;
  std::vector<std::string> steps;
  std::string results;                          // in order, e.g. "a:r b:r"
  std::map<std::string, std::string> expected;  // every page's bytes after
};

void PrintTo(const PipelineCase& c, std::ostream* out) { *out << c.what; }

std::string Rebuilt(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out)
    if (c == 'A') c = 'B';
  return out;
}

class BatchPipelineTest : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(BatchPipelineTest, PutsEveryStagedFileInPlaceOnceOrLeavesItAsItWas) {
  const PipelineCase& c = GetParam();
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "new files written on threads" : "new files written here");
    TempTree tree;
    for (const char* name : {"a", "b", "c"}) tree.Write(name, std::string(name) + " A");
    BatchPipeline pipeline([](const std::string&, std::string_view bytes, std::string& out) {
      out = Rebuilt(bytes);
      return out != bytes;
    });
    pipeline.WriteOnThreads(threads);
    std::vector<std::string> staged;  // names in staging order since the last commit or send
    std::vector<std::string> sent;
    std::string results;
    auto note = [&](const std::vector<std::string>& names, const std::vector<ReplaceResult>& got) {
      ASSERT_EQ(names.size(), got.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        results += (results.empty() ? "" : " ") + names[i] + ":" +
                   (got[i].Error      ? "f"
                    : got[i].Replaced ? "r"
                                      : "u");
      }
    };
    ByteBuffer buffer;
    for (const std::string& step : c.steps) {
      const std::string name = step.substr(1);
      switch (step[0]) {
        case 'S': {
          const FileRead read = ReadWholeFile(tree.Path(name), buffer);
          ASSERT_EQ(read.Status, ReadStatus::Ok);
          ASSERT_FALSE(pipeline.Stage(read, Rebuilt(read.Bytes)));
          EXPECT_TRUE(pipeline.Holds(read.Id)) << c.what << ": " << name;
          staged.push_back(name);
          break;
        }
        case 'E':
          tree.Write(name, tree.Read(name) + " A");
          break;
        case 'X':
          ASSERT_TRUE(pipeline.Send());
          sent = std::exchange(staged, {});
          break;
        case 'R':
          note(std::exchange(sent, {}), pipeline.Receive());
          break;
        case 'C':
          note(std::exchange(staged, {}), pipeline.Commit());
          break;
        case 'D':
          pipeline.Discard();
          staged.clear();
          break;
      }
    }
    EXPECT_EQ(results, c.results) << c.what;
    for (const auto& [name, bytes] : c.expected) EXPECT_EQ(tree.Read(name), bytes) << c.what;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Root()))
      EXPECT_FALSE(IsTemporaryName(entry.path().filename().string())) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, BatchPipelineTest,
    ::testing::Values(PipelineCase{"committed here, in staging order",
                                   {"Sa", "Sb", "C"},
                                   "a:r b:r",
                                   {{"a", "a B"}, {"b", "b B"}, {"c", "c A"}}},
                      PipelineCase{"sent beside the walk while the next batch is staged",
                                   {"Sa", "X", "Sb", "Sc", "R", "C"},
                                   "a:r b:r c:r",
                                   {{"a", "a B"}, {"b", "b B"}, {"c", "c B"}}},
                      PipelineCase{"an edit after staging is built on, not lost",
                                   {"Sa", "Sb", "Eb", "C"},
                                   "a:r b:r",
                                   {{"a", "a B"}, {"b", "b B B"}}},
                      PipelineCase{"discarded: every page as it was, nothing of ours left",
                                   {"Sa", "Sb", "D"},
                                   "",
                                   {{"a", "a A"}, {"b", "b A"}}},
                      PipelineCase{"a batch out, the next discarded",
                                   {"Sa", "X", "Sb", "D", "R"},
                                   "a:r",
                                   {{"a", "a B"}, {"b", "b A"}}}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace tovr::testing

namespace tovr::testing {
namespace {

// A file reached again (through a link) after its batch was put in place beside the walk, but
// before the run took the batch's outcome back, is still held: the run waits for that batch
// instead of rewriting the file a second time.
TEST(BatchPipelineHolds, AFileByWhatItIsAboutToBeWhileItsBatchIsOut) {
  for (const bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "new files written on threads" : "new files written here");
    TempTree tree;
    tree.Write("a", "a A");
    BatchPipeline pipeline([](const std::string&, std::string_view bytes, std::string& out) {
      out = Rebuilt(bytes);
      return true;
    });
    pipeline.WriteOnThreads(threads);
    ByteBuffer buffer;
    const FileRead read = ReadWholeFile(tree.Path("a"), buffer);
    ASSERT_EQ(read.Status, ReadStatus::Ok);
    ASSERT_FALSE(pipeline.Stage(read, Rebuilt(read.Bytes)));
    std::promise<void> renamed;
    SetAfterRenameHook([&](const std::string&) { renamed.set_value(); });
    ASSERT_TRUE(pipeline.Send());
    ASSERT_EQ(renamed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    SetAfterRenameHook({});
    ByteBuffer again;
    const FileRead now = ReadWholeFile(tree.Path("a"), again);
    ASSERT_NE(now.Id, read.Id) << "replaced by a new file";
    EXPECT_TRUE(pipeline.Holds(now.Id));
    EXPECT_TRUE(pipeline.Holds(read.Id));
    EXPECT_TRUE(pipeline.Receive().at(0).Replaced);
    EXPECT_FALSE(pipeline.Holds(now.Id));
  }
}

}  // namespace
}  // namespace tovr::testing
