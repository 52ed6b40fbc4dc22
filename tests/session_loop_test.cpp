// The session loop in whole runs: the session report, the carrier check and its "/C", the stop
// rules and the end-of-batch marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/program_pair.h"

namespace kelvor {
namespace {

using test::ConsoleText;
using test::ProgramPair;

std::string BytesFrom(const sim::WireLog& log, sim::Direction direction) {
  const std::vector<uint8_t> bytes = log.Sent(direction);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SessionLoop, SingleSendWithTheCarrierDown) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("REPORT.TXT", "hello");
  pair.Run("/S /P1 /B2400 REPORT.TXT", std::nullopt);

  EXPECT_EQ(pair.A().Console.Text(),
            ConsoleText(Concat(test::BannerLines(), {
                                                        "",
                                                        "Kelvor Send Session Beginning.",
                                                        "Communications Port: 1",
                                                        "Baud Rate: 2400",
                                                        "Block Size: 255",
                                                        "",
                                                        "No Carrier Established.",
                                                        "",
                                                        test::kAbortedLine,
                                                        "Exit Code: 1",
                                                        "",
                                                    })));
  EXPECT_EQ(pair.A().Status, 1);
  EXPECT_EQ(BytesFrom(pair.Simulation().Log(), sim::Direction::AToB), "");
}

struct ReportCase {
  const char* arguments;
  std::vector<std::string> screen;  // after the banner
};

// Runs with nobody at the other end: the report, then what the carrier check makes of it.
TEST(SessionLoop, SessionReports) {
  const std::vector<std::string> no_carrier = {
      "", "No Carrier Established.", "", test::kAbortedLine, "Exit Code: 1", ""};
  const ReportCase cases[] = {
      {"/S /B2400 X.TXT", Concat({"", "Kelvor Send Session Beginning.", "Communications Port: 1",
                                  "Baud Rate: 2400", "Block Size: 255"},
                                 no_carrier)},
      {"/R /B9600 X.TXT", Concat({"", "Kelvor Receive Session Beginning.", "Communications Port: 1",
                                  "Baud Rate: 9600"},
                                 no_carrier)},
      {"/S /M /Z40 /P2 /B300",
       Concat({"", "Kelvor Multi-File Send Session Beginning.", "Communications Port: 2",
               "Baud Rate: 300", "Block Size: 40"},
              no_carrier)},
      {"/R /M /B1200", Concat({"", "Kelvor Multi-File Receive Session Beginning.",
                               "Communications Port: 1", "Baud Rate: 1200"},
                              no_carrier)},
      {"/R /C /B2400 /P3 NEW.TXT",
       {"", "Kelvor Receive Session Beginning.", "Carrier Detect Off.", "Communications Port: 3",
        "Baud Rate: 2400", "Filename: NEW.TXT", "", test::kAbortedLine, "Exit Code: 1", ""}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    ProgramPair pair;
    pair.Run(c.arguments, std::nullopt);
    EXPECT_EQ(pair.A().ScreenAfterBanner(), c.screen);
    EXPECT_EQ(pair.A().Status, 1);
  }
}

// With "/C" the carrier is down all along, yet every session runs: neither the start of a
// session nor the end of one looks at it.
TEST(SessionLoop, CarrierCheckOffIgnoresTheCarrier) {
  ProgramPair pair;
  pair.Run("/S /M /C /B2400 NONE1.X NONE2.X", std::nullopt);
  std::vector<std::string> expected;
  for (const char* name : {"NONE1.X", "NONE2.X"}) {
    expected = Concat(expected, {"", "Kelvor Multi-File Send Session Beginning.",
                                 "Carrier Detect Off.", "Communications Port: 1", "Baud Rate: 2400",
                                 "Block Size: 255", std::string("Unable to locate: ") + name, ""});
  }
  expected = Concat(expected, {test::kAbortedLine, "Exit Code: 1", ""});
  EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
  EXPECT_EQ(BytesFrom(pair.Simulation().Log(), sim::Direction::AToB), "\t\t\t\x04");
}

TEST(SessionLoop, PortThatDoesNotOpen) {
  sim::SimulationOptions setup;
  setup.MachineA.UartInstalled = {true, false, true, true};
  ProgramPair pair({}, setup);
  pair.Run("/S /M /P2 /B2400 A.TXT", std::nullopt);
  EXPECT_EQ(pair.A().ScreenAfterBanner(),
            (std::vector<std::string>{"", "Kelvor Multi-File Send Session Beginning.",
                                      "Communications Port: 2", "Baud Rate: 2400",
                                      "Block Size: 255", "", "Error Opening Port.", "",
                                      test::kAbortedLine, "Exit Code: 1", ""}));
  EXPECT_EQ(pair.A().Status, 1);
}

struct MarkerCase {
  const char* name;
  const char* sender;
  std::optional<std::string> receiver;
  bool line_up;
  int status;
};

// The receiver waits for the marker whatever became of the batch, so every batch send ends with
// it, sent on a port opened once more for it.
TEST(SessionLoop, EndOfBatchMarkerFollowsEveryBatchSend) {
  const MarkerCase cases[] = {
      {"every file sent", "/S /M /B9600 *.TXT", "/R /M /B9600", true, 0},
      {"no carrier", "/S /M /B9600 *.TXT", std::nullopt, false, 1},
      {"the transfer failed", "/S /M /C /B9600 *.TXT", std::nullopt, false, 1},
      {"nothing matched", "/S /M /B9600 NONE.X", std::nullopt, true, 1},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramPair pair;
    pair.A().Directory.WriteFile("ONE.TXT", "one");
    pair.A().Directory.WriteFile("TWO.TXT", "two");
    pair.B().LineUp = c.line_up;
    pair.Run(c.sender, c.receiver);
    const std::string sent = BytesFrom(pair.Simulation().Log(), sim::Direction::AToB);
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent.substr(sent.size() - 4), "\t\t\t\x04");
    EXPECT_EQ(sent.find("\t\t\t\x04"), sent.size() - 4) << "sent once, at the end";
    EXPECT_EQ(pair.A().Status, c.status);
    if (c.receiver) {
      EXPECT_EQ(pair.B().Status, 0);
    }
  }
}

TEST(SessionLoop, SingleSendSendsNoMarker) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("ONE.TXT", "one");
  pair.Run("/S /B9600 ONE.TXT", "/R /B9600 ONE.TXT");
  const std::string sent = BytesFrom(pair.Simulation().Log(), sim::Direction::AToB);
  EXPECT_EQ(sent.find("\t\t\t"), std::string::npos);
  EXPECT_EQ(pair.A().Status, 0);
}

// The carrier goes while the sender waits out the closing handshake of the first file: the file
// still counts as sent, but no further session begins.
TEST(SessionLoop, CarrierLostEndsTheLoopAfterTheSession) {
  uint64_t receiver_done = 0;
  {
    ProgramPair pair;
    pair.A().Directory.WriteFile("A.TXT", "first");
    pair.A().Directory.WriteFile("B.TXT", "second");
    pair.Run("/S /M /B9600 A.TXT B.TXT", "/R /B9600 A.TXT");
    for (const sim::WireEntry& entry : pair.Simulation().Log().Entries()) {
      if (entry.Dir == sim::Direction::BToA) receiver_done = entry.ArrivesAt;
    }
    ASSERT_EQ(pair.B().Status, 0);
  }
  sim::CableOptions cable;
  cable.CarrierCuts.push_back(
      {.FromNanoseconds = receiver_done + sim::Milliseconds(500), .SeenByB = false});
  ProgramPair pair(cable);
  pair.A().Directory.WriteFile("A.TXT", "first");
  pair.A().Directory.WriteFile("B.TXT", "second");
  pair.Run("/S /M /B9600 A.TXT B.TXT", "/R /B9600 A.TXT");

  const std::vector<std::string> screen = pair.A().ScreenAfterBanner();
  EXPECT_EQ(std::count(screen.begin(), screen.end(), "Kelvor Multi-File Send Session Beginning."),
            1);
  EXPECT_EQ(std::vector<std::string>(screen.end() - 3, screen.end()),
            (std::vector<std::string>{test::kCompleteLine, "Exit Code: 0", ""}));
  EXPECT_EQ(pair.A().Status, 0);
  const std::string sent = BytesFrom(pair.Simulation().Log(), sim::Direction::AToB);
  EXPECT_EQ(sent.substr(sent.size() - 4), "\t\t\t\x04");
  EXPECT_EQ(pair.B().Directory.ReadFile("A.TXT"), "first");
}

// A batch receive runs one session per announced file, so a sender that announces an existing
// file again and again drives the 16-bit session count past 32 767. The session after the wrap
// must still find no list entry (the sanitizer build reports the index before the list).
TEST(SessionLoop, BatchReceivePastTheSixteenBitSessionCount) {
  constexpr int kAnnouncements = 32'770;
  ProgramPair pair;
  pair.A().Directory.WriteFile("FOO.TXT", "old");
  int announced = 0;
  pair.RunAgainstPeer("/R /M /B115200 LIST.TXT", [&announced](sim::PeerPort& peer) {
    peer.Open(115200);
    // The receiver sees the carriage return at the end of the 10 ms tick it arrived in, skips
    // the file and is back waiting for the next header at once; 12 ms after the carriage return
    // it has purged its port for the next session.
    for (; announced < kAnnouncements; ++announced) {
      peer.Wait(12);
      peer.Send("\t\t\tFOO.TXT,s\r");
    }
    peer.Wait(12);
    peer.Send("\t\t\t\x04");
    peer.Wait(100);
  });

  ASSERT_EQ(announced, kAnnouncements);
  const std::vector<std::string> screen = pair.A().ScreenAfterBanner();
  EXPECT_EQ(std::count(screen.begin(), screen.end(), "File Already Exists -- Skipping"),
            kAnnouncements);
  EXPECT_EQ(std::count(screen.begin(), screen.end(), "End of transmission."), 1);
  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.A().Files(), std::vector<std::string>{"FOO.TXT"});
  EXPECT_EQ(pair.A().Directory.ReadFile("FOO.TXT"), "old");
}

// Every early way for a run to fail says why on the reason channel, in exactly one line that
// names the port or the file: the console alone (the DOS program's texts) does not tell a user
// which port to choose or which file is missing.
TEST(SessionLoop, EveryEarlyFailureGivesOneReasonNamingItsPortOrFile) {
  const struct {
    const char* name;
    const char* arguments;
    bool line_up;
    bool third_uart;
    const char* reason_starts;
  } cases[] = {
      {"no carrier", "/R /B2400 GOT.TXT", false, true, "no carrier on COM1: "},
      {"no UART", "/S /C /P3 /B2400 A.TXT", true, false,
       "COM3 cannot be opened: no serial port answers there; choose its line with --com3=LINE or "
       "KELVOR_COM3"},
      {"no file to send", "/S /C /B2400 MISSING.TXT", true, true, "MISSING.TXT matches no file in "},
      {"no file to send in a batch", "/S /M /C /B2400 NONE*.TXT", true, true,
       "NONE*.TXT matches no file in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulationOptions setup;
    setup.MachineA.UartInstalled = {true, true, c.third_uart, true};
    ProgramPair pair({}, setup);
    pair.A().LineUp = c.line_up;
    pair.Run(c.arguments, std::nullopt);
    EXPECT_EQ(pair.A().Status, 1);
    ASSERT_EQ(pair.A().Console.Reasons().size(), 1u);
    EXPECT_EQ(pair.A().Console.Reasons()[0].rfind(c.reason_starts, 0), 0u)
        << pair.A().Console.Reasons()[0];
  }
}

TEST(SessionLoop, ALineThatEndedBeforeTheCarrierCheckSaysWhatToDo) {
  // A line that came up and ended before the check, as a host line tells a peer that hung up
  // at once.
  ProgramPair pair;
  NoLine ended("the peer closed the connection");
  pair.Simulation().A().AttachLine(1, &ended);
  pair.Run("/R /B2400 GOT.TXT", std::nullopt);
  EXPECT_EQ(pair.A().Status, 1);
  ASSERT_EQ(pair.A().Console.Reasons().size(), 1u);
  EXPECT_EQ(pair.A().Console.Reasons()[0],
            "no carrier on COM1: the peer closed the connection; run both ends again once the "
            "line is back");
}

}  // namespace
}  // namespace kelvor
