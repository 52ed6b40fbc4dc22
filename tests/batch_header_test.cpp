// The batch file-name header on the wire: what the sender sends and when, and how the receiver
// reads what arrives, with its budgets of 10 ms ticks.
#include "session/batch_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/dos/dos_services.h"
#include "machine/pc/pc.h"
#include "machine/sim/manual_clock.h"
#include "machine/sim/scripted_line.h"
#include "support/program_pair.h"
#include "support/protocol_side.h"
#include "support/temporary_directory.h"

namespace kelvor {
namespace {

using test::ProgramPair;
using Lines = std::vector<std::string>;

double Milliseconds(uint64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e6;
}

TEST(SendBatchHeader, WaitsThenSendsTheHeaderThenWaitsAgain) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("hello.txt", "hello");
  pair.RunAgainstPeer("/S /M /B2400 HELLO.TXT", [](sim::PeerPort& peer) { peer.Open(2400); });

  std::vector<sim::WireEntry> sent;
  for (const sim::WireEntry& entry : pair.Simulation().Log().Entries()) {
    if (entry.Dir == sim::Direction::AToB) sent.push_back(entry);
  }
  const std::string header = "\t\t\tHELLO.TXT,s\r";
  ASSERT_GT(sent.size(), header.size());
  std::string first;
  for (std::size_t i = 0; i < header.size(); ++i) first += static_cast<char>(sent[i].Sent);
  EXPECT_EQ(first, header);
  // Nothing goes out before the 8000 ms; the protocol's first code follows 1000 ms after the
  // header was handed to the port.
  EXPECT_GE(Milliseconds(sent[0].SentAt), 8000.0);
  EXPECT_LT(Milliseconds(sent[0].SentAt), 8001.0);
  EXPECT_EQ(sent[header.size()].Sent, 'G');
  EXPECT_GE(Milliseconds(sent[header.size()].SentAt), 9000.0);
  EXPECT_LT(Milliseconds(sent[header.size()].SentAt), 9001.0);
}

struct HeaderCase {
  const char* name;
  // What the far end sends 100 ms after the start, before it waits for the receiver to fall
  // silent and then sends the end-of-batch marker.
  std::string bytes;
  // The receiver's screen after the first session report; "<start>" stands for its start
  // directory.
  Lines first_session;
  // Whether the batch went on to the marker.
  bool reached_marker;
  // The files made for the announced names; nothing arrives in them, so each is removed again.
  Lines files;
};

std::string Substitute(std::string line, const std::string& start) {
  const std::string mark = "<start>";
  if (const auto at = line.find(mark); at != std::string::npos)
    line.replace(at, mark.size(), start);
  return line;
}

Lines Report() {
  return {"", "Kelvor Multi-File Receive Session Beginning.", "Communications Port: 1",
          "Baud Rate: 2400"};
}

TEST(ReceiveBatchHeader, WhatArrivesDecides) {
  const std::string forty_five(45, 'N');
  const Lines failed = {
      "", "Failed to handshake with filename properly.", "", test::kAbortedLine, "Exit Code: 1",
      ""};
  const Lines ended = {"", "End of transmission.", "", "", test::kCompleteLine, "Exit Code: 0", ""};
  const HeaderCase cases[] = {
      {"a plain header",
       "\t\t\tfoo.txt,s\r",
       {"", "Filename: <start>\\FOO.TXT"},
       true,
       {"FOO.TXT"}},
      {"noise before the tabs, an EOT among it",
       "AB\x04C\t\t\tFOO.TXT,s\r",
       {"", "Filename: <start>\\FOO.TXT"},
       true,
       {"FOO.TXT"}},
      {"two tabs and a name character", "\t\tA", failed, false, {}},
      {"one tab and a name character", "\tFOO.TXT,s\r", failed, false, {}},
      {"two tabs and EOT", std::string("\t\t\x04"), ended, false, {}},
      {"the end marker", std::string("\t\t\t\x04"), ended, false, {}},
      {"three tabs and the line end", "\t\t\t\r", failed, false, {}},
      // The fourth tab is the name's first character; DOS refuses a name holding one.
      {"four tabs",
       "\t\t\t\tX.TXT,s\r",
       {"", "Filename: <start>\\\\x09X.TXT", "Unable to Create File.", "", test::kAbortedLine,
        "Exit Code: 1", ""},
       false,
       {}},
      {"45 characters without a line end", "\t\t\t" + forty_five, {}, true, {std::string(40, 'N')}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramPair pair;
    const std::string start = pair.A().DosStartDirectory();
    pair.RunAgainstPeer("/R /M /B2400", [&c](sim::PeerPort& peer) {
      peer.Open(2400);
      peer.Wait(100);
      peer.Send(c.bytes);
      peer.ReceiveUntilQuiet(5000);
      peer.Send("\t\t\t\x04");
      peer.Wait(100);
    });

    Lines expected = Report();
    for (const std::string& line : c.first_session) expected.push_back(Substitute(line, start));
    if (c.reached_marker) {
      test::Append(expected, Report());
      test::Append(expected, ended);
    }
    EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
    EXPECT_EQ(pair.A().Status, c.reached_marker || c.first_session == ended ? 0 : 1);
    EXPECT_EQ(pair.A().Files(), Lines{});
    std::string reasons;
    for (const std::string& reason : pair.A().Console.Reasons()) reasons += reason + "\n";
    for (const std::string& made : c.files) {
      EXPECT_NE(reasons.find("/" + made + " is removed again"), std::string::npos) << reasons;
    }
  }
}

// A receiver alone on a scripted line: the header's bytes arrive at moments the test names,
// measured from the moment ReceiveBatchHeader begins.
struct TickCase {
  const char* name;
  // When each byte of "\t\t\tA.TXT,s\r" arrives, in microseconds from the start: the first
  // at `first_us`, the next ones `spacing_us` apart, the carriage return at `line_end_us` (or in
  // its turn when not given).
  uint64_t first_us;
  uint64_t spacing_us;
  std::optional<uint64_t> line_end_us;
  // The tick at whose end the carriage return is seen, counted from 1 (0: before any tick);
  // the receiver answers (returns, and goes on to the file) at that tick's end.
  int32_t seen_by_tick;
};

// A tick is a plain 10 ms wait: a byte that arrives during it is seen when it has run out, so
// the receiver answers on its grid of ticks, never at the moment the header ended.
TEST(ReceiveBatchHeader, TheTickThatSeesAnArrival) {
  constexpr uint64_t kUs = 1000;
  constexpr uint64_t kMsNs = 1000 * kUs;
  const TickCase cases[] = {
      {"all at once, early in the first tick", 500, 0, {}, 1},
      {"all at once, just before the first tick ends", 9999, 0, {}, 1},
      {"all at once, on the first tick's end", 10000, 0, {}, 1},
      {"all at once, just after the first tick's end", 10001, 0, {}, 2},
      {"a byte every 4 ms from the start, the last on a tick's end", 0, 4000, {}, 4},
      {"a byte every 4.5 ms from the start", 0, 4500, {}, 5},
      {"a byte every 4 ms, the line end late", 0, 4000, 1234500, 124},
      {"a byte every millisecond, the line end on a tick's end", 3000, 1000, 40000, 4},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ManualClock clock;
    sim::ScriptedLine line;
    line.SetInputs(ModemInputs{true, true, false, true}, 0);
    Pc pc(clock);
    pc.AttachLine(1, &line);
    test::ProtocolSide side(pc, {.ReceiveMode = true, .Rate = 115200});
    side.OpenPort();
    test::TemporaryDirectory directory;
    DosServices dos(side.Screen(), {}, directory.Path(), [] {});
    SessionContext session{dos,           side.Screen(),  side.Port(),    side.Kelvor(),
                           side.Settings(), side.State(), side.Transfer()};

    const uint64_t begin = pc.Now();
    const std::string header = "\t\t\tA.TXT,s\r";
    uint64_t at = begin + c.first_us * kUs;
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (i + 1 == header.size() && c.line_end_us) at = begin + *c.line_end_us * kUs;
      line.Arrive(static_cast<uint8_t>(header[i]), at);
      at += c.spacing_us * kUs;
    }
    ReceiveBatchHeader(session);

    EXPECT_EQ(side.State().CurrentFileName, "A.TXT,s");
    EXPECT_FALSE(side.State().StopRequested);
    EXPECT_EQ(pc.Now() - begin, static_cast<uint64_t>(c.seen_by_tick) * 10 * kMsNs)
        << "answered " << test::Ms(pc.Now() - begin) << " ms after the start";
  }
}

// When the receiver gives up, seen from the far end: the moment the receiver's line drops.
uint64_t ReceiverEnd(const sim::WireLog& log) {
  uint64_t end = 0;
  for (const sim::LineChange& change : log.LineChanges()) {
    if (change.From == sim::Direction::AToB && !change.Dtr) end = change.At;
  }
  return end;
}

struct BudgetCase {
  const char* name;
  std::function<void(sim::PeerPort&)> far_end;
  const char* message;
  // When the receiver gives up, in seconds. Bytes arriving through a phase take nothing from
  // its time: each tick runs its whole 10 ms.
  double earliest;
  double latest;
};

// A tick is a 10 ms wait with nothing there to read, and each budget is for its whole phase:
// bytes that keep arriving do not start it afresh.
TEST(ReceiveBatchHeader, TickBudgets) {
  // The name's first character, sent at 2 s behind three tabs, has arrived 16.7 ms later (four
  // characters at 2400 bit/s); the name phase begins at the end of the tick that sees it.
  constexpr double kNameSeen = 2.0 + 4 * 10.0 / 2400;
  const BudgetCase cases[] = {
      {"silence", [](sim::PeerPort& peer) { peer.Open(2400); },
       "Failed to handshake with filename properly.", 30.0, 30.01},
      {"noise every second",
       [](sim::PeerPort& peer) {
         peer.Open(2400);
         for (int i = 0; i < 40; ++i) {
           peer.Wait(1000);
           peer.Send("x");
         }
       },
       "Failed to handshake with filename properly.", 30.0, 30.01},
      {"a stream of noise",
       [](sim::PeerPort& peer) {
         peer.Open(2400);
         peer.Send(std::string(12000, 'x'));
       },
       "Failed to handshake with filename properly.", 30.0, 30.01},
      {"a name that never ends",
       [](sim::PeerPort& peer) {
         peer.Open(2400);
         peer.WaitUntil(sim::Milliseconds(2000));
         peer.Send("\t\t\tABC");
       },
       "No Files to be Sent.", kNameSeen + 15.0, kNameSeen + 15.02},
      {"a name that comes a character a second",
       [](sim::PeerPort& peer) {
         peer.Open(2400);
         peer.WaitUntil(sim::Milliseconds(2000));
         peer.Send("\t\t\t");
         for (char c = 'A'; c <= 'Z'; ++c) {
           peer.Send(std::string(1, c));
           peer.Wait(1000);
         }
       },
       "No Files to be Sent.", kNameSeen + 15.0, kNameSeen + 15.02},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramPair pair;
    pair.A().LineUp = false;  // its line then drops as it ends, which the wire log shows
    pair.RunAgainstPeer("/R /M /B2400", c.far_end);

    const Lines screen = pair.A().ScreenAfterBanner();
    ASSERT_GE(screen.size(), 7u);
    EXPECT_EQ(screen[5], c.message);
    EXPECT_EQ(pair.A().Status, 1);
    const double gave_up = static_cast<double>(ReceiverEnd(pair.Simulation().Log())) / 1e9;
    EXPECT_GE(gave_up, c.earliest);
    EXPECT_LE(gave_up, c.latest);
  }
}

// The caller hangs up while the receiver waits for a header: the wait ends with the carrier, not
// after its 30 s, and the reason says why.
TEST(ReceiveBatchHeader, ALostCarrierEndsTheWait) {
  ProgramPair pair;
  pair.RunAgainstPeer("/R /M /B2400", [](sim::PeerPort& peer) {
    peer.Open(2400);
    peer.Wait(2000);
    peer.SetDtr(false);
    peer.Wait(40000);
  });
  EXPECT_EQ(pair.A().Status, 1);
  ASSERT_EQ(pair.A().Console.Reasons().size(), 1u);
  EXPECT_EQ(pair.A().Console.Reasons()[0].rfind("carrier lost while waiting for the batch header", 0),
            0u);
  const Lines screen = pair.A().ScreenAfterBanner();
  EXPECT_NE(std::find(screen.begin(), screen.end(), "Failed to handshake with filename properly."),
            screen.end());
  EXPECT_LT(pair.A().EndedAtSeconds, 3.0) << "ended with the carrier, not after the header's 30 s";
}

// A sender that hangs up as soon as its end-of-batch marker is out: the marker, which came before
// the carrier went, still ends the batch well.
TEST(ReceiveBatchHeader, AMarkerThatCameBeforeTheHangUpStillCounts) {
  ProgramPair pair;
  pair.RunAgainstPeer("/R /M /B2400", [](sim::PeerPort& peer) {
    peer.Open(2400);
    peer.Wait(500);
    peer.Send("\t\t\t\x04");
    peer.Wait(20);
    peer.SetDtr(false);
    peer.Wait(5000);
  });
  EXPECT_EQ(pair.A().Status, 0);
  const Lines screen = pair.A().ScreenAfterBanner();
  EXPECT_NE(std::find(screen.begin(), screen.end(), "End of transmission."), screen.end());
  EXPECT_TRUE(pair.A().Console.Reasons().empty());
}

}  // namespace
}  // namespace kelvor

namespace kelvor {
namespace {

// The sender hangs up right behind its end-of-batch marker: whatever moment of the marker's way
// the carrier drops at (from its first byte leaving to its last arriving), the receiver reads
// what the line delivered before it judges the drop, and the batch ends as a finished one.
TEST(ReceiveBatchHeader, AMarkerOnItsWayWhenTheCarrierDropsStillEndsTheBatch) {
  const std::string data = test::TestData(100, 3);
  const auto run = [&data](std::optional<uint64_t> cut_at) {
    sim::CableOptions cable;
    if (cut_at) cable.CarrierCuts.push_back({.FromNanoseconds = *cut_at});
    auto pair = std::make_unique<ProgramPair>(cable);
    pair->A().Directory.WriteFile("A.BIN", data);
    pair->Run("/S /M /B2400 A.BIN", "/R /M /B2400");
    return pair;
  };
  const std::unique_ptr<ProgramPair> clean = run(std::nullopt);
  ASSERT_EQ(clean->B().Status, 0);
  std::vector<sim::WireEntry> sent;
  for (const sim::WireEntry& entry : clean->Simulation().Log().Entries()) {
    if (entry.Dir == sim::Direction::AToB) sent.push_back(entry);
  }
  ASSERT_GE(sent.size(), 4u);
  const std::vector<sim::WireEntry> marker(sent.end() - 4, sent.end());
  std::string marker_bytes;
  for (const sim::WireEntry& entry : marker) marker_bytes += static_cast<char>(entry.Sent);
  ASSERT_EQ(marker_bytes, "\t\t\t\x04");

  const Lines ended = {"", "End of transmission.", "", "", test::kCompleteLine, "Exit Code: 0", ""};
  constexpr uint64_t kStep = 500'000;  // half a millisecond
  int moments = 0;
  for (uint64_t at = marker.front().SentAt; at <= marker.back().ArrivesAt; at += kStep) {
    const std::string where = "carrier cut at " + std::to_string(Milliseconds(at)) + " ms";
    const std::unique_ptr<ProgramPair> pair = run(at);
    EXPECT_EQ(pair->B().Status, 0) << where;
    const Lines screen = pair->B().Screen();
    ASSERT_GE(screen.size(), ended.size()) << where;
    EXPECT_EQ(Lines(screen.end() - static_cast<std::ptrdiff_t>(ended.size()), screen.end()), ended)
        << where;
    for (const std::string& reason : pair->B().Console.Reasons()) {
      EXPECT_EQ(reason.find("carrier lost"), std::string::npos) << where << ": " << reason;
    }
    ++moments;
  }
  EXPECT_GE(moments, 30);
}

}  // namespace
}  // namespace kelvor
