// The line queue on its own: what reaches the view, in what order, for sequences of a run's events.
#include "engine/line_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace tovr::testing {
namespace {

// One event of a run: a plain line ("E"), a folder's header ("H"), a new folder ("N"), a staged
// file's line ("S"), the batch sent ("B"), the sent batch's outcome shown ("R"), or the waiting
// lines' outcome shown ("W"). Outcomes are given per staged line, in order: 'r' replaced,
// 'u' no longer needed rewriting, 'f' failed.
struct Event {
  char kind;
  const char* text = "";
  const char* outcomes = "";
};

struct QueueCase {
  const char* what;
  std::vector<Event> events;
  std::vector<std::string> shown;
  std::vector<std::string> replaced;  // the staged lines reported replaced, in order
  int failures;
};

void PrintTo(const QueueCase& c, std::ostream* out) { *out << c.what; }

std::vector<ReplaceResult> Outcomes(const char* letters) {
  std::vector<ReplaceResult> results;
  for (const char* c = letters; *c != '\0'; ++c) {
    ReplaceResult result;
    result.Replaced = *c == 'r';
    if (*c == 'f') result.Error = std::make_error_code(std::errc::io_error);
    results.push_back(result);
  }
  return results;
}

// A file line's name, as the run gives it beside the line's text.
std::string NameOf(std::string_view text) {
  const std::size_t at = text.find_first_not_of(' ');
  return std::string(at == std::string_view::npos ? text : text.substr(at));
}

class LineQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(LineQueueTest, ShowsWhatWasDoneInTheRunsOrder) {
  const QueueCase& c = GetParam();
  RecordingView view;
  LineQueue queue(view);
  std::vector<std::string> replaced;
  const LineQueue::Settled note = [&](const QueuedLine& line, const ReplaceResult& result) {
    if (result.Replaced) replaced.push_back(line.Text);
  };
  for (const Event& event : c.events) {
    QueuedLine line;
    line.Text = event.text;
    line.Name = NameOf(event.text);
    switch (event.kind) {
      case 'E':
        queue.Emit(line);
        break;
      case 'F':
        queue.Emit(queue.FailureLine(event.text, std::make_error_code(std::errc::io_error)));
        break;
      case 'H':
        line.Queued = QueuedLine::Kind::Header;
        line.Result = ResultKind::Header;
        queue.EmitHeader(line);
        break;
      case 'N':
        queue.NewFolder();
        break;
      case 'S':
        line.Result = ResultKind::File;
        queue.Stage(line);
        break;
      case 'B':
        queue.SendWithBatch();
        break;
      case 'R':
        queue.ShowSent(Outcomes(event.outcomes), note);
        break;
      case 'W':
        queue.ShowWaiting(Outcomes(event.outcomes), note);
        break;
    }
  }
  EXPECT_EQ(Joined(view.Lines), Joined(c.shown)) << c.what;
  EXPECT_EQ(replaced, c.replaced) << c.what;
  EXPECT_EQ(queue.FailureLines(), c.failures) << c.what;
}

const std::string kIo = std::make_error_code(std::errc::io_error).message();

INSTANTIATE_TEST_SUITE_P(
    Sequences, LineQueueTest,
    ::testing::Values(
        QueueCase{"a plain line with nothing waiting is shown at once", {{'E', "a"}}, {"a"}, {}, 0},
        QueueCase{"a header alone is never shown", {{'H', "*/x"}, {'N'}, {'E', "b"}}, {"b"}, {}, 0},
        QueueCase{"a header comes just before its folder's first line",
                  {{'H', "*/x"}, {'F', "a"}, {'E', "b"}},
                  {"*/x", "!   a : " + kIo, "b"},
                  {},
                  1},
        QueueCase{"a staged line waits for its file, and the lines after it wait behind it",
                  {{'S', "    a"}, {'F', "b"}, {'W', "", "r"}},
                  {"    a", "!   b : " + kIo},
                  {"    a"},
                  1},
        QueueCase{"a staged file that failed shows as a failure line in its place",
                  {{'H', "*/x"}, {'S', "    a"}, {'S', "    b"}, {'W', "", "fr"}},
                  {"*/x", "!   a : " + kIo, "    b"},
                  {"    b"},
                  1},
        QueueCase{"a staged file that no longer needed rewriting shows nothing, nor its header",
                  {{'H', "*/x"}, {'S', "    a"}, {'N'}, {'W', "", "u"}, {'E', "c"}},
                  {"c"},
                  {},
                  0},
        QueueCase{"lines staged while a batch is out wait for that batch, then for their own",
                  {{'S', "    a"},
                   {'B'},
                   {'H', "*/y"},
                   {'S', "    b"},
                   {'F', "c"},
                   {'R', "", "r"},
                   {'W', "", "r"}},
                  {"    a", "*/y", "    b", "!   c : " + kIo},
                  {"    a", "    b"},
                  1},
        QueueCase{"a failure while a batch is out is shown after the batch's lines",
                  {{'S', "    a"}, {'B'}, {'F', "z"}, {'R', "", "r"}},
                  {"    a", "!   z : " + kIo},
                  {"    a"},
                  1}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace tovr::testing
