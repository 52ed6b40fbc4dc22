// The picture of a transfer drawn from its traces: what is an arrow and where it lands, what is
// marked, the text timeline and the SVG document, from small traces written here and from the
// traces of a whole simulated run.
#include "trace/trace_picture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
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
  const Picture picture = Draw(Read(
      "      0.000 send GOO\n"
      "    120.000 reply \"GOO\" ended by silence, 12 steps counted\n"
      "    120.500 block sent, 255 bytes, number 1 next 255 sums 1 2\n"
      "    300.000 retry 1 of the block after byte 0: the receiver answered BAD\n"
      "    400.000 send SYN\n"
      "   3900.000 reply \"\" ended by budget, 350 steps counted\n"
      "not a trace line\n",
      "      5.000 send GOO\n"
      "    105.000 reply \"GOO\" ended by silence, 10 steps counted\n"
      "    150.000 block received, 255 of 255 bytes, number 1 next 255 sums 1 3: checksums do not match\n"));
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
  const Picture picture = Draw(Read("      0.000 send GOO\n   10.000 retry 1 of the block after byte 0: x\n",
                                    "     50.000 reply \"GOOACK\" ended by silence, 15 steps counted\n"));
  EXPECT_EQ(TextTimeline(picture, {"send.trace", "recv.trace"}),
            "      0.000  send.trace -- GOO --> recv.trace\n"
            "     10.000  send.trace ! retry 1 of the block after byte 0: x\n"
            "     50.000  recv.trace ! heard \"GOOACK\"\n");
  const std::string svg = Svg(picture, {"send.trace", "recv & <b>"});
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(svg.find("recv &amp; &lt;b&gt;"), std::string::npos) << "names are escaped";
  EXPECT_NE(svg.find(">GOO</text>"), std::string::npos);
  EXPECT_NE(svg.find("retry 1 of the block"), std::string::npos);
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

// The traces of a whole run: every code and block of each end is drawn, and each one the other
// end took lands no earlier than it left and within the line's time.
TEST(TracePicture, AWholeRunsTracesDrawEveryCodeAndBlock) {
  test::ProgramPair pair;
  pair.A().KeepTrace = true;
  pair.B().KeepTrace = true;
  std::ofstream(pair.A().Directory.Path() / "FOO.BIN", std::ios::binary) << test::TestData(600, 9);
  pair.Run("/S /B9600 FOO.BIN", "/R /B9600 GOT.BIN");
  ASSERT_EQ(pair.A().Status, 0);
  std::string a;
  std::string b;
  for (const std::string& line : pair.A().Trace) a += line + "\n";
  for (const std::string& line : pair.B().Trace) b += line + "\n";
  const std::vector<TraceEvent> events = Read(a, b);
  const Picture picture = Draw(events);
  std::size_t sent = 0;
  for (const TraceEvent& event : events) {
    sent += event.Text.starts_with("send ") || event.Text.starts_with("block sent");
  }
  EXPECT_EQ(picture.Arrows.size(), sent);
  int landed = 0;
  for (const Arrow& arrow : picture.Arrows) {
    EXPECT_GE(arrow.To, arrow.From) << arrow.Label;
    // 255 bytes at 9600 bit/s take 266 ms; a code lands within a few character times.
    EXPECT_LE(arrow.To - arrow.From, 300) << arrow.Label << " at " << arrow.From;
    landed += arrow.To > arrow.From;
    EXPECT_NE(arrow.Kind, Look::Bad) << arrow.Label << " at " << arrow.From;
  }
  EXPECT_GT(landed, static_cast<int>(sent) / 2);
}

}  // namespace
}  // namespace kelvor::trace
