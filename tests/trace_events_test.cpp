// The trace's one table of events: every line the program writes is one of its events, each
// event's words read back into the fields they were written from, and the README's table of
// events is this table.
#include "platform/trace_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_pair.h"

namespace kelvor {
namespace {

// Each event's example is that event, and its fields written again give the same line.
TEST(TraceEvents, EachExampleReadsBackAsItsEvent) {
  for (const TraceEventKind& kind : kTraceEvents) {
    SCOPED_TRACE(std::string(kind.Example));
    const std::optional<TraceEvent> found = ClassifyTraceLine(kind.Example);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(static_cast<int>(*found), static_cast<int>(kind.Event));
    const std::optional<std::vector<std::string_view>> fields =
        MatchTraceLine(kind.Event, kind.Example);
    ASSERT_TRUE(fields.has_value());
    std::size_t braces = 0;
    for (const char c : kind.Format) braces += c == '{';
    EXPECT_EQ(fields->size(), braces);
    EXPECT_EQ(TraceFieldCount(kind.Event), braces);
    std::optional<std::string> line;
    switch (fields->size()) {
      case 0:
        line = TraceLineOf(kind.Event, {});
        break;
      case 1:
        line = TraceLineOf(kind.Event, {(*fields)[0]});
        break;
      case 2:
        line = TraceLineOf(kind.Event, {(*fields)[0], (*fields)[1]});
        break;
      case 3:
        line = TraceLineOf(kind.Event, {(*fields)[0], (*fields)[1], (*fields)[2]});
        break;
      case 4:
        line = TraceLineOf(kind.Event, {(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3]});
        break;
      default:
        line = TraceLineOf(kind.Event,
                           {(*fields)[0], (*fields)[1], (*fields)[2], (*fields)[3], (*fields)[4]});
    }
    EXPECT_EQ(line, kind.Example);
    // A field more or a field fewer is no line of the event.
    EXPECT_FALSE(TraceLineOf(kind.Event, {"1", "2", "3", "4", "5", "6"}));
    if (braces > 0) {
      EXPECT_FALSE(TraceLineOf(kind.Event, {}));
    }
  }
  // Words that begin like an event's are not that event.
  EXPECT_FALSE(ClassifyTraceLine("sending"));
  EXPECT_FALSE(ClassifyTraceLine("transmitting FOO.BIN, 200 bytes"));
  EXPECT_FALSE(ClassifyTraceLine("reply \"GOO\" ended"));
  EXPECT_EQ(ClassifyTraceLine("sending FOO.BIN complete, 200 bytes"), TraceEvent::TransferComplete);
  EXPECT_EQ(ClassifyTraceLine("receiving A, B.TXT"), TraceEvent::TransferBegins);
}

// Every line of whole runs' traces, both ends, standard and turbo, single and batch, clean and
// on a noisy cable, is one of the table's events.
TEST(TraceEvents, EveryLineTheProgramWritesIsAnEventOfTheTable) {
  const struct {
    const char* A;
    const char* B;
    double Noise;
  } runs[] = {
      {"/S /B9600 ONE.BIN", "/R /B9600 GOT.BIN", 0},
      {"/S /M /T /B19200 ONE.BIN TWO.BIN", "/R /M /T /B19200", 0.002},
      {"/S /C /B2400 ONE.BIN", "/R /B2400 GOT.BIN", 0.004},
  };
  std::set<int> seen;
  for (const auto& run : runs) {
    sim::CableOptions cable;
    cable.CorruptRate = run.Noise;
    cable.Seed = 3;
    test::ProgramPair pair(cable);
    pair.A().KeepTrace = true;
    pair.B().KeepTrace = true;
    std::ofstream(pair.A().Directory.Path() / "ONE.BIN", std::ios::binary)
        << test::TestData(700, 1);
    std::ofstream(pair.A().Directory.Path() / "TWO.BIN", std::ios::binary)
        << test::TestData(300, 2);
    pair.Run(run.A, run.B);
    for (const auto* trace : {&pair.A().Trace, &pair.B().Trace}) {
      ASSERT_FALSE(trace->empty());
      for (const std::string& line : *trace) {
        const std::string event = line.substr(12);
        const std::optional<TraceEvent> found = ClassifyTraceLine(event);
        EXPECT_TRUE(found.has_value()) << run.A << ": " << event;
        if (found) seen.insert(static_cast<int>(*found));
      }
    }
  }
  EXPECT_GE(seen.size(), 14u);
}

// The README's table of events is this table, row for row.
TEST(TraceEvents, TheReadmesTableIsTheTable) {
  std::ifstream readme(std::string(KELVOR_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme) << "README.md";
  std::string line;
  std::vector<std::string> rows;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (line == "| Line | What happened |") {
      inside = true;
      continue;
    }
    if (inside && line.empty()) break;
    if (inside && line != "|---|---|") rows.push_back(line);
  }
  std::vector<std::string> expected;
  std::string all;
  for (const TraceEventKind& kind : kTraceEvents) {
    expected.push_back("| `" + std::string(kind.Example) + "` | " + std::string(kind.Meaning) +
                       " |");
    all += expected.back() + "\n";
  }
  EXPECT_EQ(rows, expected) << "the README's rows, from the table:\n" << all;
}

}  // namespace
}  // namespace kelvor
