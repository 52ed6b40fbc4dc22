// The picture of a transfer drawn from its traces: what is an arrow and where it lands, what is
// marked, the text timeline and the SVG document, from small traces written here and from the
// traces of a whole simulated run.
#include "trace/trace_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/program_pair.h"

namespace kelvor::trace {
namespace {

std::vector<TraceEvent> Read(const std::string& a, const std::string& b = "") {
  std::istringstream in_a(a);
  std::istringstream in_b(b);
  std::vector<TraceEvent> events = ReadTrace(in_a, 0);
  if (!b.empty()) {
    const std::vector<TraceEvent> more = ReadTrace(in_b, 1);
    events.insert(events.end(), more.begin(), more.end());
  }
  return events;
}

// A code lands where the other end's reply began (its silence taken off); a block where the
// other end had it all; a damaged block and a retry are red; a wait that ran out is grey.
TEST(TracePicture, ArrowsLandWhereTheOtherEndTookThem) {
  const Picture picture =
      Draw(Read("      0.000 send GOO\n"
                "    120.000 reply \"GOO\" ended by silence, 12 steps counted\n"
                "    120.500 block sent, 255 bytes, number 1 next 255 sums 1 2\n"
                "    300.000 retry 1 of the block after byte 0: the receiver answered BAD\n"
                "    400.000 send SYN\n"
                "   3900.000 reply \"\" ended by budget, 350 steps counted\n"
                "not a trace line\n",
                "      5.000 send GOO\n"
                "    105.000 reply \"GOO\" ended by silence, 10 steps counted\n"
                "    150.000 block received, 255 of 255 bytes, number 1 next 255 sums 1 3: "
                "checksums do not match\n"));
  ASSERT_EQ(picture.Lanes, 2);
  ASSERT_EQ(picture.Arrows.size(), 4u);
  EXPECT_EQ(picture.Arrows[0].Label, "GOO");
  EXPECT_DOUBLE_EQ(picture.Arrows[0].To, 5.0) << "A's GOO, taken by B's reply that ended at 105";
  EXPECT_EQ(picture.Arrows[1].Lane, 1);
  EXPECT_DOUBLE_EQ(picture.Arrows[1].To, 20.0);
  EXPECT_EQ(picture.Arrows[2].Label, "block 1, 255 bytes");
  EXPECT_EQ(picture.Arrows[2].Kind, Look::Bad);
  EXPECT_DOUBLE_EQ(picture.Arrows[2].To, 150.0);
  EXPECT_EQ(picture.Arrows[3].Label, "SYN");
  EXPECT_EQ(picture.Arrows[3].Kind, Look::Quiet) << "nobody took it";
  ASSERT_EQ(picture.Marks.size(), 2u);
  EXPECT_EQ(picture.Marks[0].Kind, Look::Bad);
  EXPECT_EQ(picture.Marks[1].Label, "no answer for 3500 ms");
  EXPECT_EQ(picture.Marks[1].Kind, Look::Quiet);
  EXPECT_DOUBLE_EQ(picture.EndMilliseconds, 3900.0);
}

TEST(TracePicture, TheTextTimelineAndTheSvgShowEveryArrowAndMark) {
  const Picture picture =
      Draw(Read("      0.000 send GOO\n   10.000 retry 1 of the block after byte 0: x\n",
                "    150.000 reply \"GOOACK\" ended by silence, 15 steps counted\n"));
  EXPECT_EQ(TextTimeline(picture, {"send.trace", "recv.trace"}),
            "      0.000  send.trace -- GOO --> recv.trace  (taken at 50.000)\n"
            "     10.000  send.trace ! retry 1 after byte 0: x\n"
            "    150.000  recv.trace ! heard \"GOOACK\"\n");
  const std::string svg = Svg(picture, {"send.trace", "recv & <b>"});
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(svg.find("recv &amp; &lt;b&gt;"), std::string::npos) << "names are escaped";
  EXPECT_NE(svg.find(">GOO</text>"), std::string::npos);
  EXPECT_NE(svg.find("retry 1 after byte 0: x"), std::string::npos);
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
}

TEST(TracePicture, ASocatCaptureGivesBothEnds) {
  std::istringstream capture(
      "> 2026/12/17 21:50:01.000000  length=3 from=0 to=2\n"
      " 47 4f 4f\n"
      "--\n"
      "< 2026/12/17 21:50:01.250000  length=3 from=0 to=2\n"
      " 41 43 4b\n"
      "--\n"
      "> 2026/12/17 21:50:02.000000  length=5 from=3 to=7\n"
      " 07 00 ff 01 02\n"
      "--\n");
  const std::vector<TraceEvent> events = ReadSocatCapture(capture);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Text, "send GOO");
  EXPECT_EQ(events[1].Lane, 1);
  EXPECT_DOUBLE_EQ(events[1].Milliseconds, 250.0);
  EXPECT_EQ(events[2].Text, "data 5 bytes");
  EXPECT_TRUE(LooksLikeSocatCapture("> 2026/12/17 21:50:01.000000  length=3 from=0 to=2"));
  EXPECT_FALSE(LooksLikeSocatCapture("      0.000 send GOO"));
}

// The traces of one simulated run, as each end wrote them (lines), on the simulation's one clock.
struct RunTraces {
  std::string A;
  std::string B;
};

RunTraces TracesOfARun(const char* a, const char* b, uint64_t seed = 1, double drop = 0) {
  sim::CableOptions cable;
  cable.Seed = seed;
  cable.DropRate = drop;
  test::ProgramPair pair(cable);
  pair.A().KeepTrace = true;
  pair.B().KeepTrace = true;
  std::ofstream(pair.A().Directory.Path() / "FOO.BIN", std::ios::binary) << test::TestData(900, 7);
  std::ofstream(pair.A().Directory.Path() / "BAR.BIN", std::ios::binary) << test::TestData(400, 8);
  pair.Run(a, b);
  RunTraces traces;
  for (const std::string& line : pair.A().Trace) traces.A += line + "\n";
  for (const std::string& line : pair.B().Trace) traces.B += line + "\n";
  return traces;
}

// Every arrow of a picture of two traced ends lands after it left, as the other end's trace dates
// its taking, and within the line's time, and every block is good. Each lands, but for a code
// the other end's trace shows thrown away unread (a purge, or what waited before a turbo opening)
// soon after it left, or sent after the other end's run had ended.
void ExpectTrue(const Picture& picture, const std::vector<TraceEvent>& events, double longest_ms) {
  for (const Arrow& arrow : picture.Arrows) {
    EXPECT_NE(arrow.Kind, Look::Bad) << arrow.Label << " at " << arrow.From;
    if (arrow.Landed) {
      EXPECT_GE(arrow.To, arrow.From) << arrow.Label << " at " << arrow.From;
      EXPECT_LE(arrow.To - arrow.From, longest_ms) << arrow.Label << " at " << arrow.From;
      continue;
    }
    double other_ended = -1e300;
    for (const TraceEvent& event : events) {
      if (event.Lane != arrow.Lane && event.Text.starts_with("run ends with exit status ")) {
        other_ended = event.Milliseconds;
      }
    }
    if (arrow.From > other_ended && other_ended > -1e300) continue;
    const bool thrown_away =
        std::any_of(events.begin(), events.end(), [&arrow](const TraceEvent& event) {
          return event.Lane != arrow.Lane && event.Milliseconds >= arrow.From &&
                 event.Milliseconds <= arrow.From + 4000 &&
                 (event.Text.starts_with("purge ") || event.Text.ends_with("\" thrown away"));
        });
    EXPECT_TRUE(thrown_away) << arrow.Label << " at " << arrow.From << " never taken";
  }
}

// The traces of whole runs, standard, turbo and a turbo batch of two files: every code and block
// of each end is an arrow, and the picture is true.
TEST(TracePicture, AWholeRunsTracesDrawEveryCodeAndBlock) {
  const struct {
    const char* A;
    const char* B;
  } runs[] = {
      {"/S /B9600 FOO.BIN", "/R /B9600 GOT.BIN"},
      {"/S /T /B19200 FOO.BIN", "/R /T /B19200 GOT.BIN"},
      {"/S /M /T /B19200 FOO.BIN BAR.BIN", "/R /M /T /B19200"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.A);
    const RunTraces traces = TracesOfARun(run.A, run.B);
    const std::vector<TraceEvent> events = Read(traces.A, traces.B);
    const Picture picture = Draw(events);
    std::size_t sent = 0;
    for (const TraceEvent& event : events) {
      sent += event.Text.starts_with("send ") || event.Text.starts_with("block sent");
    }
    EXPECT_GT(sent, 10u);
    EXPECT_EQ(picture.Arrows.size(), sent);
    // 255 bytes at 9600 bit/s take 266 ms; a code lands within a few character times.
    ExpectTrue(picture, events, 300);
  }
}

// A trace whose clock started `milliseconds` earlier, with a clock line giving `zero_ns` on
// `host`, or none.
std::string Moved(const std::string& trace, double milliseconds, bool keep_clock_line,
                  int64_t zero_ns, const char* host = "hz") {
  std::string moved;
  if (keep_clock_line) {
    const std::time_t seconds = static_cast<std::time_t>(zero_ns / 1'000'000'000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char line[128];
    std::snprintf(line, sizeof line,
                  "      0.000 clock 0 at %04d-%02d-%02dT%02d:%02d:%02d.%09lldZ on host %s\n",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, static_cast<long long>(zero_ns % 1'000'000'000), host);
    moved += line;
  }
  std::istringstream in(trace);
  for (const TraceEvent& event : ReadTrace(in, 0)) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%11.3f ", event.Milliseconds + milliseconds);
    moved += stamp + event.Text + "\n";
  }
  return moved;
}

// Two ends whose clocks started seconds apart, either way, with and without the traces' clock
// lines: the offset found puts every arrow where it belongs (the simulation's one clock is the
// truth), and the picture drawn with it is true.
TEST(TracePicture, TwoClocksAreLaidOnOne) {
  const struct {
    const char* A;
    const char* B;
  } runs[] = {
      {"/S /B9600 FOO.BIN", "/R /B9600 GOT.BIN"},
      {"/S /T /B115200 FOO.BIN", "/R /T /B115200 GOT.BIN"},
      {"/S /B2400 FOO.BIN", "/R /B2400 GOT.BIN"},
  };
  const int64_t zero_a = 1'797'600'000'123'456'789;  // an instant in 2026
  for (const auto& run : runs) {
    const RunTraces traces = TracesOfARun(run.A, run.B);
    for (const double b_started_later_ms : {3000.0, -1000.0, -3000.0, 1000.0, 12.5}) {
      for (const bool clock_lines : {true, false}) {
        SCOPED_TRACE(std::string(run.A) + ", B started " + std::to_string(b_started_later_ms) +
                     " ms after A" + (clock_lines ? "" : ", no clock lines"));
        // B's clock counts from its own start: its moments are earlier by the difference.
        const int64_t zero_b = zero_a + static_cast<int64_t>(b_started_later_ms * 1e6);
        std::istringstream in_a(Moved(traces.A, 0, clock_lines, zero_a));
        std::istringstream in_b(Moved(traces.B, -b_started_later_ms, clock_lines, zero_b));
        std::vector<TraceEvent> a = ReadTrace(in_a, 0);
        std::vector<TraceEvent> b = ReadTrace(in_b, 1);
        const Alignment alignment = Align(a, b);
        EXPECT_NEAR(alignment.Milliseconds, b_started_later_ms, clock_lines ? 0.001 : 15)
            << alignment.How;
        EXPECT_NE(alignment.How.find(clock_lines ? "clock lines" : "conversation"),
                  std::string::npos);
        EXPECT_EQ(alignment.How.find("disagrees"), std::string::npos) << alignment.How;
        Shift(b, 1, alignment.Milliseconds);
        a.insert(a.end(), b.begin(), b.end());
        // 255 bytes at 2400 bit/s take 1.1 s; a code lands within a few character times.
        ExpectTrue(Draw(a), a, 1200);
      }
    }
  }
}

// Two hosts whose clocks disagree: B's clock line is off by up to seconds either way, and the
// conversation finds the true offset near it, says so, and the picture drawn with it is true.
TEST(TracePicture, TwoHostsClocksThatDisagreeAreSetRightByTheConversation) {
  const struct {
    const char* A;
    const char* B;
  } runs[] = {
      {"/S /B9600 FOO.BIN", "/R /B9600 GOT.BIN"},
      {"/S /T /B115200 FOO.BIN", "/R /T /B115200 GOT.BIN"},
  };
  const int64_t zero_a = 1'797'600'000'123'456'789;
  const double b_started_later_ms = 3000;
  for (const auto& run : runs) {
    const RunTraces traces = TracesOfARun(run.A, run.B);
    for (const double clock_off_ms : {80.0, -80.0, 1500.0, -1500.0}) {
      SCOPED_TRACE(std::string(run.A) + ", B's clock line off by " + std::to_string(clock_off_ms));
      const int64_t zero_b =
          zero_a + static_cast<int64_t>((b_started_later_ms + clock_off_ms) * 1e6);
      std::istringstream in_a(Moved(traces.A, 0, true, zero_a));
      std::istringstream in_b(Moved(traces.B, -b_started_later_ms, true, zero_b, "other"));
      std::vector<TraceEvent> a = ReadTrace(in_a, 0);
      std::vector<TraceEvent> b = ReadTrace(in_b, 1);
      const Alignment alignment = Align(a, b);
      // Within a code's passage at 9600 bit/s and a silence's step.
      EXPECT_NEAR(alignment.Milliseconds, b_started_later_ms, 5) << alignment.How;
      EXPECT_NE(alignment.How.find("two hosts"), std::string::npos) << alignment.How;
      EXPECT_NE(alignment.How.find("and the conversation"), std::string::npos) << alignment.How;
      Shift(b, 1, alignment.Milliseconds);
      a.insert(a.end(), b.begin(), b.end());
      const Picture picture = Draw(a);
      ExpectTrue(picture, a, 300);
      // Laid by the clock lines alone, the picture is untrue, and says so.
      std::istringstream again(Moved(traces.B, -b_started_later_ms, true, zero_b, "other"));
      std::vector<TraceEvent> wrong = ReadTrace(again, 1);
      Shift(wrong, 1, b_started_later_ms + clock_off_ms);
      std::istringstream a_again(Moved(traces.A, 0, true, zero_a));
      std::vector<TraceEvent> both = ReadTrace(a_again, 0);
      both.insert(both.end(), wrong.begin(), wrong.end());
      const Picture untrue = Draw(both);
      EXPECT_TRUE(std::any_of(untrue.Arrows.begin(), untrue.Arrows.end(), [](const Arrow& arrow) {
        return arrow.Kind == Look::Bad || arrow.Kind == Look::Quiet;
      }));
    }
  }
}

// socat 1.7.4 as it writes (nine digits after the second, each line of bytes with its text
// beside it): both directions, each chunk at its moment to the nanosecond.
TEST(TracePicture, ASocatCaptureWithNineDigitsAndTextColumns) {
  std::istringstream capture(
      "> 2026/12/18 23:59:59.900171349  length=3 from=0 to=2\n"
      " 47 4f 4f                                         GOO\n"
      "--\n"
      "< 2026/12/18 23:59:59.900271349  length=3 from=0 to=2\n"
      " 47 4f 4f                                         GOO\n"
      "--\n"
      "> 2026/12/19 00:00:00.000333333  length=3 from=3 to=5\n"
      " 41 43 4b                                         ACK\n"
      "--\n"
      "< 2026/12/19 00:00:00.100000001  length=20 from=3 to=22\n"
      " 07 00 ff 01 02 41 42 43 44 45 46 47 48 49 4a 4b  .....ABCDEFGHIJK\n"
      " 4c 4d 4e 4f                                      LMNO\n"
      "--\n"
      "2026/12/19 00:00:01 socat[14787] N exiting with status 0\n");
  const std::vector<TraceEvent> events = ReadSocatCapture(capture);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].Text, "send GOO");
  EXPECT_EQ(events[1].Text, "send GOO");
  EXPECT_EQ(events[1].Lane, 1);
  EXPECT_NEAR(events[1].Milliseconds, 0.1, 1e-6);
  EXPECT_EQ(events[2].Text, "send ACK") << "across midnight";
  EXPECT_NEAR(events[2].Milliseconds, 100.161984, 1e-5);
  EXPECT_EQ(events[3].Text, "data 20 bytes");
  EXPECT_NEAR(events[3].Milliseconds, 199.828652, 1e-5);

  // As the installed socat 1.7.4 wrote them for "GOO", 250 ms, "ACK", 500 ms, "SYN" (its nine
  // digits hold microseconds: 0.286679 s past the second).
  std::istringstream real(
      "> 2026/12/18 14:00:45.000286679  length=3 from=0 to=2\n"
      " 47 4f 4f                                         GOO\n"
      "--\n"
      "> 2026/12/18 14:00:45.000498519  length=3 from=3 to=5\n"
      " 41 43 4b                                         ACK\n"
      "--\n"
      "> 2026/12/18 14:00:46.000003768  length=3 from=6 to=8\n"
      " 53 59 4e                                         SYN\n"
      "--\n");
  const std::vector<TraceEvent> socat = ReadSocatCapture(real);
  ASSERT_EQ(socat.size(), 3u);
  EXPECT_NEAR(socat[1].Milliseconds, 211.840, 1e-6);
  EXPECT_NEAR(socat[2].Milliseconds, 717.089, 1e-6);
  EXPECT_EQ(socat[2].Text, "send SYN");
}

// One end alone: every reply it collected is an arrow from the peer's inferred lane, leaving its
// bytes' time before it was taken but never before what our end sent last (what it answers), on
// a clean line and on a noisy one, where BADs answer blocks and are red; our own codes go to the
// peer's lane.
TEST(TracePicture, OneEndAloneShowsThePeersCodesInferred) {
  const struct {
    const char* A;
    const char* B;
    uint64_t Seed;
    double Drop;
  } runs[] = {
      {"/S /B9600 FOO.BIN", "/R /B9600 GOT.BIN", 1, 0},
      {"/S /B2400 FOO.BIN", "/R /B2400 GOT.BIN", 11, 0.003},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.A) + (run.Drop > 0 ? ", noisy" : ""));
    const RunTraces traces = TracesOfARun(run.A, run.B, run.Seed, run.Drop);
    const std::vector<TraceEvent> events = Read(traces.A);
    const Picture picture = Draw(events);
    ASSERT_TRUE(picture.PeerInferred);
    ASSERT_EQ(picture.Lanes, 2);
    std::size_t replies = 0;
    std::size_t bads = 0;
    std::vector<double> our_sendings;
    for (const TraceEvent& event : events) {
      const std::size_t quote = event.Text.find("\" ended by ");
      replies += event.Text.starts_with("reply \"") && quote != std::string::npos && quote > 7;
      bads += event.Text.starts_with("reply \"BAD\"");
      if (event.Text.starts_with("send ") || event.Text.starts_with("block sent")) {
        our_sendings.push_back(event.Milliseconds);
      }
    }
    ASSERT_GE(replies, 8u);
    if (run.Drop > 0) {
      ASSERT_GE(bads, 1u) << "the noise made no BAD";
    }
    std::size_t inferred = 0;
    std::size_t goo = 0;
    std::size_t red = 0;
    for (const Arrow& arrow : picture.Arrows) {
      if (!arrow.Inferred) {
        EXPECT_EQ(arrow.Lane, 0);
        continue;
      }
      ++inferred;
      goo += arrow.Label == "GOO";
      red += arrow.Label == "BAD" && arrow.Kind == Look::Bad;
      EXPECT_EQ(arrow.Lane, 1);
      // Three characters: 3.125 ms at 9600 bit/s, 12.5 ms at 2400; less when our end's last
      // sending before its taking was later than that.
      const double character_ms = run.Drop > 0 ? 10000.0 / 2400 : 10000.0 / 9600;
      EXPECT_LE(arrow.To - arrow.From, 3 * character_ms + 1e-9) << arrow.Label;
      EXPECT_GE(arrow.To, arrow.From) << arrow.Label;
      const auto after = std::upper_bound(our_sendings.begin(), our_sendings.end(), arrow.To);
      ASSERT_NE(after, our_sendings.begin()) << arrow.Label << " answers nothing";
      EXPECT_GE(arrow.From, *(after - 1)) << arrow.Label << " taken at " << arrow.To
                                          << " left before what it answers";
    }
    EXPECT_EQ(inferred, replies);
    EXPECT_GE(goo, 6u);
    EXPECT_EQ(red, bads);
  }
  const RunTraces traces = TracesOfARun("/S /B9600 FOO.BIN", "/R /B9600 GOT.BIN");
  const Picture picture = Draw(Read(traces.A));
  EXPECT_NE(TextTimeline(picture, {"send.trace"})
                .find("send.trace <-- GOO -- peer (inferred)  (taken at 3.125)  inferred"),
            std::string::npos)
      << TextTimeline(picture, {"send.trace"});
}

// A capture that saw one direction only infers no peer: it took nothing. A BAD seen on the line
// is red.
TEST(TracePicture, ACaptureOfOneDirectionIsNoInferredPeer) {
  std::istringstream capture(
      "> 2026/12/17 21:50:01.000000  length=3 from=0 to=2\n"
      " 47 4f 4f\n"
      "--\n"
      "> 2026/12/17 21:50:01.250000  length=3 from=3 to=5\n"
      " 42 41 44\n"
      "--\n");
  const Picture picture = Draw(ReadSocatCapture(capture));
  EXPECT_FALSE(picture.PeerInferred);
  EXPECT_EQ(picture.Lanes, 2);
  ASSERT_EQ(picture.Arrows.size(), 2u);
  EXPECT_EQ(picture.Arrows[0].Kind, Look::Code);
  EXPECT_EQ(picture.Arrows[1].Label, "BAD");
  EXPECT_EQ(picture.Arrows[1].Kind, Look::Bad);
  EXPECT_EQ(TextTimeline(picture, {"> side", "< side"}).find("inferred"), std::string::npos);
}

// A code taken before it left (the clocks laid wrong) is kept where it was taken, bad, and said.
TEST(TracePicture, ACodeTakenBeforeItLeftIsBad) {
  const Picture picture = Draw(Read(
      "     50.000 send GOO\n", "    130.000 reply \"GOO\" ended by silence, 13 steps counted\n"));
  ASSERT_EQ(picture.Arrows.size(), 1u);
  EXPECT_TRUE(picture.Arrows[0].Landed);
  EXPECT_DOUBLE_EQ(picture.Arrows[0].To, 30.0);
  EXPECT_EQ(picture.Arrows[0].Kind, Look::Bad);
  EXPECT_NE(TextTimeline(picture, {"a", "b"}).find("(taken at 30.000)  taken before it left  BAD"),
            std::string::npos)
      << TextTimeline(picture, {"a", "b"});
}

// A successful send whose peer hangs up at the end, during its closing codes or after its
// outcome, is no failure; a carrier lost in the middle of a file is.
TEST(TracePicture, ACarrierLostAtTheEndIsNoFailure) {
  const Picture picture = Draw(
      Read("      1.000 sending FOO.BIN, 200 bytes\n"
           "      2.000 carrier lost\n"
           "      3.000 sending FOO.BIN failed: carrier lost\n"
           "      4.000 sending BAR.BIN, 200 bytes\n"
           "      4.500 carrier lost\n"
           "      5.000 sending BAR.BIN complete, 200 bytes\n"
           "      6.000 carrier lost\n"
           "      7.000 run ends with exit status 1\n"));
  ASSERT_EQ(picture.Marks.size(), 8u);
  EXPECT_EQ(picture.Marks[1].Kind, Look::Bad);
  EXPECT_EQ(picture.Marks[2].Kind, Look::Bad);
  EXPECT_EQ(picture.Marks[4].Kind, Look::Note);
  EXPECT_EQ(picture.Marks[4].Label, "carrier lost at the end of the call");
  EXPECT_EQ(picture.Marks[6].Kind, Look::Note);
}

struct SvgText {
  double X;
  double Y;
  std::string Anchor;
  std::string Words;
};

// The value of attribute `name` in the element's opening tag `tag`, or empty.
std::string Attribute(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return "";
  const std::size_t from = at + key.size();
  return std::string(tag.substr(from, tag.find('"', from) - from));
}

// Each element `<name ...>` of an SVG document: its opening tag and what it holds up to its
// closing tag (empty for one that closes itself). By hand: GCC 12's std::regex trips its own
// -Wmaybe-uninitialized under the sanitizers.
std::vector<std::pair<std::string, std::string>> ElementsOf(const std::string& svg,
                                                            std::string_view name) {
  std::vector<std::pair<std::string, std::string>> elements;
  const std::string open = "<" + std::string(name) + " ";
  const std::string close = "</" + std::string(name) + ">";
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    const std::size_t end = svg.find('>', at);
    if (end == std::string::npos) break;
    std::string tag = svg.substr(at, end + 1 - at);
    std::string held;
    if (tag[tag.size() - 2] != '/') {
      const std::size_t closing = svg.find(close, end);
      if (closing == std::string::npos) break;
      held = svg.substr(end + 1, closing - end - 1);
    }
    elements.emplace_back(std::move(tag), std::move(held));
  }
  return elements;
}

// The texts of an SVG document, with where they stand.
std::vector<SvgText> TextsOf(const std::string& svg) {
  std::vector<SvgText> texts;
  for (const auto& [tag, held] : ElementsOf(svg, "text")) {
    const std::string x = Attribute(tag, "x");
    const std::string y = Attribute(tag, "y");
    if (x.empty() || y.empty() || held.find('<') != std::string::npos) continue;
    texts.push_back({std::stod(x), std::stod(y), Attribute(tag, "text-anchor"), held});
  }
  return texts;
}

// The number of characters a text shows (its entities and UTF-8 letters one each).
double Characters(const std::string& words) {
  double count = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == '&') i = words.find(';', i);
    if ((static_cast<unsigned char>(words[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// No two texts of a picture share a pixel (monospace at 11 px: 6.6 px a character, 11 px a
// line), over whole runs clean and noisy, standard and turbo, and a dense made-up one.
TEST(TracePicture, NoTwoLabelsOverlap) {
  std::string dense;
  for (int i = 0; i < 60; ++i) {
    char line[160];
    std::snprintf(
        line, sizeof line,
        "%11.3f send GOO\n%11.3f retry %d of the block after byte 0: the receiver answered BAD\n"
        "%11.3f block sent, 255 bytes, number %d next 255 sums 1 2\n",
        i * 0.5, i * 0.5 + 0.1, i, i * 0.5 + 0.2, i);
    dense += line;
  }
  const RunTraces clean = TracesOfARun("/S /B9600 FOO.BIN", "/R /B9600 GOT.BIN");
  const RunTraces noisy = TracesOfARun("/S /T /B19200 FOO.BIN", "/R /T /B19200 GOT.BIN", 5, 0.004);
  const std::vector<std::vector<TraceEvent>> cases = {
      Read(clean.A, clean.B), Read(noisy.A, noisy.B), Read(noisy.A), Read(dense, dense)};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const std::vector<SvgText> texts = TextsOf(Svg(Draw(cases[c]), {"send.trace", "recv.trace"}));
    ASSERT_GT(texts.size(), 20u);
    struct Box {
      double Left, Right, Top, Bottom;
      std::string Words;
    };
    std::vector<Box> boxes;
    for (const SvgText& text : texts) {
      const double width = Characters(text.Words) * 6.6;
      const double left = text.Anchor == "end"      ? text.X - width
                          : text.Anchor == "middle" ? text.X - width / 2
                                                    : text.X;
      boxes.push_back({left, left + width, text.Y - 10, text.Y + 2, text.Words});
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const Box& p = boxes[i];
        const Box& q = boxes[j];
        const bool overlap =
            p.Left < q.Right && q.Left < p.Right && p.Top < q.Bottom && q.Top < p.Bottom;
        EXPECT_FALSE(overlap) << "case " << c << ": \"" << p.Words << "\" and \"" << q.Words
                              << "\"";
      }
    }
  }
}

// A wait that ran out is shaded from its start to its end as the axis draws them: squeezed as
// its stretch is.
TEST(TracePicture, AWaitIsShadedAsItsStretchIsDrawn) {
  const Picture picture =
      Draw(Read("      0.000 send SYN\n"
                "   2000.000 reply \"\" ended by budget, 200 steps counted\n"
                "   2001.000 send SYN\n"));
  const std::string svg = Svg(picture, {"a"});
  std::string shade;
  for (const auto& [tag, held] : ElementsOf(svg, "rect")) {
    if (Attribute(tag, "width") == "12" && Attribute(tag, "fill") == "#e0e0e0") shade = tag;
  }
  ASSERT_FALSE(shade.empty()) << svg;
  const double top = std::stod(Attribute(shade, "y"));
  const double bottom = top + std::stod(Attribute(shade, "height"));
  double first = -1;
  double second = -1;
  for (const SvgText& text : TextsOf(svg)) {
    if (text.Words == "0.0") first = text.Y - 4;
    if (text.Words == "no answer for 2000 ms") second = text.Y - 4;
  }
  EXPECT_NEAR(top, first, 0.11);
  EXPECT_NEAR(bottom, second, 0.11) << "ends where the wait ended, not 2000 px below";
}

// Any bytes in a name: the label is UTF-8 and holds only characters XML allows; a name cut at
// the limit is cut between letters.
TEST(TracePicture, AnyBytesMakePrintableText) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string name = "file /tmp/a" + std::string(1, static_cast<char>(byte)) + "b created";
    const std::string shown = Printable(name);
    for (const char c : shown) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(shown, name);
    } else {
      EXPECT_EQ(shown, "file /tmp/a\\x" + std::string(1, "0123456789ABCDEF"[byte >> 4]) +
                           std::string(1, "0123456789ABCDEF"[byte & 15]) + "b created");
    }
  }
  EXPECT_EQ(Printable("caf\xC3\xA9 na\xC3\xAFve", 4), "caf\xC3\xA9...");
  EXPECT_EQ(Printable("\xC3\xA9\xC3", 10), "\xC3\xA9\\xC3") << "a letter cut short";
  EXPECT_EQ(Printable("\xC0\xAF\xED\xA0\x80\xEF\xBF\xBE", 20),
            "\\xC0\\xAF\\xED\\xA0\\x80\\xEF\\xBF\\xBE")
      << "an overlong form, a surrogate, U+FFFE";
}

// A mark too long for its column keeps whole words and its cause after the first ": ".
TEST(TracePicture, ALongMarkKeepsItsCause) {
  const Picture picture = Draw(
      Read("      0.000 retry 12 of the block after byte 1234567: the receiver answered BAD\n"
           "      1.000 sending A VERY LONG NAME WITH MANY WORDS IN IT.BIN failed: no answer: the "
           "peer never answered our \"GOO\" with \"GOO\", through every try\n"));
  const std::string svg = Svg(picture, {"a"});
  EXPECT_NE(svg.find(">retry 12 after byte 1234567: the receiver answered BAD</text>"),
            std::string::npos)
      << svg;
  bool cut = false;
  for (const SvgText& text : TextsOf(svg)) {
    if (!text.Words.starts_with("sending")) continue;
    cut = true;
    EXPECT_LE(Characters(text.Words), 60.0) << text.Words;
    EXPECT_TRUE(text.Words.ends_with("...")) << text.Words;
    EXPECT_TRUE(text.Words.starts_with("sending A VERY LONG NAME WITH MANY WORDS IN IT.BIN ") ||
                text.Words.find(" ...") == std::string::npos)
        << "cut between words: " << text.Words;
  }
  EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace kelvor::trace
