// The trace of whole runs in simulation: what each end said and heard, event by event, stamped
// with its machine's clock; and that keeping a trace changes nothing on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "soak/soak_run.h"
#include "support/program_pair.h"
#include "support/temporary_directory.h"

namespace kelvor::test {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

struct Event {
  double Milliseconds = -1;
  std::string Text;
};

// Each line is "<milliseconds, 3 decimals, right-aligned in 11> <event>".
std::vector<Event> Parse(const std::vector<std::string>& trace) {
  std::vector<Event> events;
  for (const std::string& line : trace) {
    Event event;
    EXPECT_GT(line.size(), 12u) << line;
    if (line.size() <= 12) continue;
    char* end = nullptr;
    event.Milliseconds = std::strtod(line.c_str(), &end);
    EXPECT_EQ(end, line.c_str() + 11) << "stamp: " << line;
    EXPECT_EQ(line[11], ' ') << line;
    event.Text = line.substr(12);
    events.push_back(event);
  }
  return events;
}

std::vector<std::string> Texts(const std::vector<Event>& events) {
  std::vector<std::string> texts;
  for (const Event& event : events) texts.push_back(event.Text);
  return texts;
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool HasPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
  return std::any_of(texts.begin(), texts.end(),
                     [&prefix](const std::string& text) { return text.rfind(prefix, 0) == 0; });
}

void ExpectInOrder(const std::vector<Event>& events) {
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_LE(events[i - 1].Milliseconds, events[i].Milliseconds) << events[i].Text;
  }
}

// A clean transfer of a file that fits one data block: the sender's whole conversation, as the
// protocol has it (the opening, the type block, the empty header block, one data block, the end).
TEST(Trace, ACleanTransferShowsEveryCodeReplyAndBlockInTurn) {
  ProgramPair pair;
  pair.A().KeepTrace = true;
  pair.B().KeepTrace = true;
  WriteFile(pair.A().Directory.Path() / "FOO.BIN", TestData(200, 3));
  pair.Run("/S /B9600 FOO.BIN", "/R /B9600 GOT.BIN");
  ASSERT_EQ(pair.A().Status, 0);
  const std::vector<Event> sender = Parse(pair.A().Trace);
  ExpectInOrder(sender);
  std::vector<std::string> texts = Texts(sender);
  // Blocks: their sums depend on the data; the rest of each line is checked.
  for (std::string& text : texts) {
    if (text.rfind("block sent", 0) == 0) text = text.substr(0, text.find(" sums "));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
      "session 1: send on COM1 at 9600, block size 255",
      "port COM1 open at 9600",
      "sending FOO.BIN, 200 bytes",
      "send GOO",
      "reply \"GOO\" ended by silence, 13 steps counted",
      "send ACK",
      "reply \"S/B\" ended by silence, 23 steps counted",
      "block sent, 8 bytes, number 0 next 201",
      "reply \"GOO\" ended by silence, 13 steps counted",
      "send ACK",
      "reply \"S/B\" ended by silence, 23 steps counted",
      "send SYN",
      "reply \"SYN\" ended by silence, 23 steps counted",
      "send S/B",
      // The receiver's "GOO" is heard while the tries run; its next copy is awaited too.
      "reply \"GOO\" ended by silence, 23 steps counted",
      "reply \"\" ended by budget, 200 steps counted",
      "reply \"GOO\" ended by silence, 152 steps counted",
      "send ACK",
      "reply \"S/B\" ended by silence, 23 steps counted",
      "block sent, 7 bytes, number 0 next 207",
      "reply \"GOO\" ended by silence, 13 steps counted",
      "send ACK",
      // The last block's number carries the end mark.
      "reply \"S/B\" ended by silence, 23 steps counted",
      "block sent, 207 bytes, number 65281 next 7",
      "reply \"GOO\" ended by silence, 34 steps counted",
      "send ACK",
      "reply \"S/B\" ended by silence, 23 steps counted",
      "send SYN",
      "reply \"SYN\" ended by silence, 23 steps counted",
      // The receiver has left once it heard "SYN": nobody answers these.
      "send S/B",
      "reply \"\" ended by budget, 350 steps counted",
      "send S/B",
      "reply \"\" ended by budget, 350 steps counted",
      "send S/B",
      "reply \"\" ended by budget, 300 steps counted",
      "sending FOO.BIN complete, 200 bytes",
      "run ends with exit status 0",
  }));
  const std::vector<std::string> receiver = Texts(Parse(pair.B().Trace));
  EXPECT_TRUE(HasPrefix(receiver, "block received, 207 of 207 bytes, number 65281 next 7 sums "));
  EXPECT_TRUE(Has(receiver, "receiving GOT.BIN complete, 200 bytes"));
}

// A damaged block: the receiver's verdict and retry, the sender's retry on "BAD", both with
// their causes; the trace carries the same retry lines that -v gives people.
TEST(Trace, ARetriedBlockShowsTheVerdictAndTheRetryOnBothEnds) {
  sim::CableOptions cable;
  // A byte of the first data block (after the opening's codes and the two small blocks).
  sim::ScriptedFault fault;
  fault.ByteIndex = 100;
  fault.XorMask = 0x01;
  cable.Faults.push_back(fault);
  ProgramPair pair(cable);
  pair.A().KeepTrace = true;
  pair.B().KeepTrace = true;
  pair.B().Environment.Verbosity = 2;
  WriteFile(pair.A().Directory.Path() / "FOO.BIN", TestData(600, 4));
  pair.Run("/S /B9600 FOO.BIN", "/R /B9600 GOT.BIN");
  ASSERT_EQ(pair.B().Status, 0);
  const std::vector<std::string> receiver = Texts(Parse(pair.B().Trace));
  const auto damaged = std::find_if(receiver.begin(), receiver.end(), [](const std::string& t) {
    return t.rfind("block received, 255 of 255 bytes,", 0) == 0 &&
           t.ends_with(": checksums do not match");
  });
  ASSERT_NE(damaged, receiver.end());
  EXPECT_EQ(*(damaged + 1), "retry 1 of the block after byte 0: its checksums do not match");
  EXPECT_TRUE(Has(pair.B().Console.Reasons(), *(damaged + 1))) << "-v gives the same line";
  EXPECT_TRUE(Has(Texts(Parse(pair.A().Trace)),
                  "retry 1 of the block after byte 0: the receiver answered BAD"));
}

// Turbo: the opening "GOO" still ends after silence, every other awaited code after the guard.
TEST(Trace, ATurboTransferShowsItsGuardedReplies) {
  ProgramPair pair;
  pair.A().KeepTrace = true;
  WriteFile(pair.A().Directory.Path() / "FOO.BIN", TestData(600, 5));
  pair.Run("/S /T /B115200 FOO.BIN", "/R /T /B115200 GOT.BIN");
  ASSERT_EQ(pair.A().Status, 0);
  const std::vector<std::string> sender = Texts(Parse(pair.A().Trace));
  EXPECT_EQ(sender[0], "session 1: send on COM1 at 115200, block size 255, turbo");
  const auto opening = std::find(sender.begin(), sender.end(), "send GOO");
  ASSERT_NE(opening, sender.end());
  EXPECT_TRUE((opening + 1)->starts_with("reply \"GOO\" ended by silence")) << *(opening + 1);
  EXPECT_GE(std::count_if(sender.begin(), sender.end(),
                          [](const std::string& t) { return t.find("ended by turbo guard") != std::string::npos; }),
            8);
}

// A failed run: the cause as the protocol recorded it, and the run's status.
TEST(Trace, AFailedTransferShowsItsCause) {
  ProgramPair pair;
  pair.A().KeepTrace = true;
  pair.A().Environment.Verbosity = 0;
  WriteFile(pair.A().Directory.Path() / "FOO.BIN", TestData(300, 6));
  pair.Run("/S /C /B2400 FOO.BIN", std::nullopt);
  ASSERT_EQ(pair.A().Status, 1);
  const std::vector<std::string> sender = Texts(Parse(pair.A().Trace));
  ASSERT_GE(sender.size(), 2u);
  EXPECT_EQ(sender[sender.size() - 2],
            "sending FOO.BIN failed: no answer: the peer never answered our \"GOO\" with \"GOO\", "
            "through every try");
  EXPECT_EQ(sender.back(), "run ends with exit status 1");
  EXPECT_TRUE(std::all_of(sender.begin() + 3, sender.end() - 2, [](const std::string& t) {
    return t == "send GOO" || t.starts_with("reply \"\" ended by budget");
  })) << "nothing but the opening's tries, unanswered";
}

// Keeping a trace changes nothing the ends do: the same bytes at the same moments on the wire,
// for standard and turbo runs, clean and faulty, single and batch.
TEST(Trace, ATracedRunPutsTheSameBytesOnTheWireAtTheSameMoments) {
  const struct {
    const char* A;
    const char* B;
    uint64_t Seed;
    double Drop;
  } cases[] = {
      {"/S /B9600 ONE.BIN", "/R /B9600 GOT.BIN", 1, 0},
      {"/S /M /T /B115200 ONE.BIN TWO.BIN", "/R /M /B115200", 31, 0.0015},
      {"/S /M /B2400 ONE.BIN TWO.BIN", "/R /M /T /B2400", 7, 0.003},
  };
  for (const auto& c : cases) {
    std::string logs[2];
    for (const bool traced : {false, true}) {
      sim::CableOptions cable;
      cable.Seed = c.Seed;
      cable.DropRate = c.Drop;
      ProgramPair pair(cable);
      pair.A().KeepTrace = traced;
      pair.B().KeepTrace = traced;
      WriteFile(pair.A().Directory.Path() / "ONE.BIN", TestData(600, 1));
      WriteFile(pair.A().Directory.Path() / "TWO.BIN", TestData(300, 2));
      pair.Run(c.A, c.B);
      logs[traced] = pair.Simulation().Log().Dump();
      if (traced) {
        EXPECT_FALSE(pair.A().Trace.empty());
      }
    }
    EXPECT_EQ(logs[0], logs[1]) << c.A << " | " << c.B;
  }
}

// The same over the soak's whole mix (both back ends, every rate, faults, carrier cuts, Opus mode,
// batches, turbo draws): for each seed, the run with both traces kept puts the same bytes on the
// wire at the same moments as the run without.
TEST(Trace, OverTheSoaksSeedsKeepingATraceChangesNothingOnTheWire) {
  constexpr uint64_t kSeeds = 40;
  TemporaryDirectory root;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    const soak::SoakPlan plan = soak::DrawSoakPlan(seed);
    const soak::SoakResult plain = soak::RunSoakPlan(plan, root.Path(), true, false);
    const soak::SoakResult traced = soak::RunSoakPlan(plan, root.Path(), true, true);
    EXPECT_FALSE(traced.TraceA.empty() && traced.TraceB.empty()) << "seed " << seed;
    EXPECT_FALSE(plain.WireLog.empty()) << "seed " << seed;
    EXPECT_TRUE(plain.WireLog == traced.WireLog) << "seed " << seed;
  }
}

}  // namespace
}  // namespace kelvor::test
