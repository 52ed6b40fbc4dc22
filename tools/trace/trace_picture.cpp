#include "trace/trace_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <utility>

#include "platform/trace_events.h"

namespace kelvor::trace {

namespace {

// The trace's events, as the program declares them (the struct TraceEvent here is a line read).
using Event = ::kelvor::TraceEvent;

// The longest a code or block can take to be taken at the other end: a reply timeout and its
// ending, with room to spare. A copy that took longer was lost, and a later one answered.
constexpr double kLongestPassageMs = 4000;
// The longest a code (three characters, at 300 bit/s 100 ms) can take to cross when the two
// clocks are being laid on each other.
constexpr double kLongestCodePassageMs = 250;
// How a reply that ended by its silence came to be taken: 100 ms after its last byte.
constexpr double kSilenceEndingMs = 100;
// How much sooner than its true moment a reply ended by its silence can be read from a trace: the
// silence is counted in 10 ms steps, so such a reply is dated up to a step late or early. A block,
// or a reply ended by the turbo guard, is dated as it was taken.
constexpr double kTakingSlackMs = 15;
// How far two hosts' clock lines may disagree and still be laid right by the conversation.
constexpr double kClockDisagreementMs = 5000;
// How many untaken replies after a code are looked at for its landing: the first few (a lost code
// is answered by none of them), which keeps the drawing linear in the trace's length.
constexpr std::size_t kLandingCandidates = 6;

// substr stops at the end of a shorter text, which then compares unequal, so no length check is
// needed.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Compares the whole text: "GOO" is a code, "GOOGOO" or a code with noise around it is not.
bool IsCode(std::string_view text) {
  return text == "GOO" || text == "BAD" || text == "ACK" || text == "S/B" || text == "SYN";
}

// A reply as the trace gives it: `reply "TEXT" ended by RULE, N steps counted`, its text with the
// trace's \xHH undone.
struct Reply {
  std::string Text;
  std::string Rule;
  double Steps = 0;
};

std::optional<Reply> ReplyOf(std::string_view event) {
  if (!event.starts_with(TraceLinePrefix(Event::Reply))) return std::nullopt;
  const std::optional<std::vector<std::string_view>> fields = MatchTraceLine(Event::Reply, event);
  if (!fields) return std::nullopt;
  Reply reply;
  const std::string_view shown = (*fields)[0];
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 3 < shown.size() + 0 && shown[i + 1] == 'x') {
      reply.Text +=
          static_cast<char>(std::strtol(std::string(shown.substr(i + 2, 2)).c_str(), nullptr, 16));
      i += 3;
    } else {
      reply.Text += shown[i];
    }
  }
  reply.Rule = std::string((*fields)[1]);
  reply.Steps = std::strtod(std::string((*fields)[2]).c_str(), nullptr);
  return reply;
}

// The codes a reply is made of ("GOOGOO": two), or none when it holds anything else.
std::vector<std::string> CodesOf(std::string_view text) {
  std::vector<std::string> codes;
  if (text.empty() || text.size() % 3 != 0) return {};
  for (std::size_t i = 0; i < text.size(); i += 3) {
    if (!IsCode(text.substr(i, 3))) return {};
    codes.emplace_back(text.substr(i, 3));
  }
  return codes;
}

double NumberAfter(std::string_view text, std::string_view key, double otherwise) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return otherwise;
  const std::string rest(text.substr(at + key.size(), 32));
  char* end = nullptr;
  const double value = std::strtod(rest.c_str(), &end);
  return end == rest.c_str() ? otherwise : value;
}

// A field's number (its leading digits), or `otherwise`.
double NumberOf(std::string_view field, double otherwise = 0) {
  const std::string text(field.substr(0, 32));
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? otherwise : value;
}

// A block's line, sent or received: its bytes, its header's fields and, received, its verdict.
struct BlockLine {
  double Bytes = 0;
  std::string_view Header;
  std::string_view Verdict;
};

std::optional<BlockLine> BlockOf(std::string_view event) {
  for (const Event kind : {Event::BlockSent, Event::BlockReceived}) {
    if (!event.starts_with(TraceLinePrefix(kind))) continue;
    const std::optional<std::vector<std::string_view>> fields = MatchTraceLine(kind, event);
    if (!fields) return std::nullopt;
    if (kind == Event::BlockSent) return BlockLine{NumberOf((*fields)[0]), (*fields)[1], {}};
    return BlockLine{NumberOf((*fields)[0]), (*fields)[2], (*fields)[3]};
  }
  return std::nullopt;
}

// "block 3 (last), 255 bytes" from a block's line, sent or received.
std::string BlockLabel(const BlockLine& block) {
  const auto number = static_cast<long>(NumberAfter(block.Header, "number ", 0));
  const auto bytes = static_cast<long>(block.Bytes);
  return "block " + std::to_string(number & 0xFF) + ((number >> 8) == 0xFF ? " (last)" : "") +
         ", " + std::to_string(bytes) + " bytes";
}

// Padded to 11 characters so the timeline's columns line up: 123.456 gets four spaces in front.
std::string Stamp(double milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%11.3f", milliseconds);
  return text;
}

std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

const char* Colour(Look look) {
  switch (look) {
    case Look::Code:
      return "#1f4e8c";
    case Look::Block:
      return "#2e7d32";
    case Look::Bad:
      return "#c62828";
    case Look::Quiet:
      return "#9e9e9e";
    case Look::Note:
      return "#555555";
  }
  return "#000000";
}

// Where a trace says one end took something from the other: a reply made of codes (when its last
// byte came), or a block (when it had it all).
struct Taking {
  double At = 0;
  std::size_t Event = 0;
  bool Block = false;
  std::string Text;  // the reply's bytes
  bool Taken = false;
  double Ended = 0;      // when the trace says it ended (after its silence)
  bool Silence = false;  // ended by its silence: dated to a step
};

std::optional<Taking> TakingOf(const TraceEvent& event, std::size_t index) {
  const double at = event.Milliseconds;
  if (StartsWith(event.Text, TraceLinePrefix(Event::BlockReceived))) {
    return Taking{at, index, true, {}, false, at};
  }
  // Under /T a sender's opening takes a whole code that already waited: taken when it was read.
  if (const auto waiting = MatchTraceLine(Event::Waiting, event.Text);
      waiting && (*waiting)[1] == "taken" && IsCode((*waiting)[0])) {
    return Taking{at, index, false, std::string((*waiting)[0]), false, at};
  }
  const std::optional<Reply> reply = ReplyOf(event.Text);
  if (!reply || reply->Text.empty()) return std::nullopt;
  if (reply->Rule == "silence") {
    return Taking{at - kSilenceEndingMs, index, false, reply->Text, false, at, true};
  }
  if (reply->Rule == "turbo guard") return Taking{at, index, false, reply->Text, false, at};
  return std::nullopt;
}

// Something one end sent that the other may have taken.
struct Sending {
  double At = 0;
  std::size_t Event = 0;
  bool Block = false;
  std::string Code;
};

std::optional<Sending> SendingOf(const TraceEvent& event, std::size_t index) {
  if (StartsWith(event.Text, TraceLinePrefix(Event::BlockSent))) {
    return Sending{event.Milliseconds, index, true, {}};
  }
  for (const Event kind : {Event::Send, Event::ReadySignal}) {
    if (const auto fields = MatchTraceLine(kind, event.Text)) {
      return Sending{event.Milliseconds, index, false, std::string((*fields)[0])};
    }
  }
  return std::nullopt;
}

// A sending and the taking at the other end that answered it.
struct Landing {
  Sending Sent;
  Taking Taken;
};

// What each taking answered: the latest sending of its kind from the other lane that it can be
// the taking of (a code the reply holds, a block), not yet answered, not after it and within the
// longest passage; earlier copies were lost, and a later one was taken. Lane 1's moments are moved
// by `offset`; at most `most` sendings and takings of each lane are looked at. `strict`: taken no
// sooner than it left (within the slack of a silence's steps, for a reply ended by one); otherwise
// it is enough that the taking ended after it left. Each taking looks at a few sendings only, so
// that matching a whole trace is linear in its length.
std::vector<Landing> Landings(const std::vector<TraceEvent>& events, double offset, bool strict,
                              std::size_t most = std::numeric_limits<std::size_t>::max()) {
  // Each lane's sendings and takings of each kind (codes, blocks), in the order of their moments.
  std::vector<Sending> sendings[2][2];
  std::vector<Taking> takings;
  std::size_t counted[2][2] = {{0, 0}, {0, 0}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const int lane = events[i].Lane;
    if (lane < 0 || lane > 1) continue;
    const double shift = lane == 1 ? offset : 0;
    if (std::optional<Sending> sending = SendingOf(events[i], i)) {
      if (counted[lane][0]++ >= most) continue;
      sending->At += shift;
      sendings[lane][sending->Block].push_back(std::move(*sending));
    } else if (std::optional<Taking> taking = TakingOf(events[i], i)) {
      if (counted[lane][1]++ >= most) continue;
      taking->At += shift;
      taking->Ended += shift;
      takings.push_back(std::move(*taking));
    }
  }
  for (auto& lane : sendings) {
    for (std::vector<Sending>& kind : lane) {
      std::stable_sort(kind.begin(), kind.end(),
                       [](const Sending& x, const Sending& y) { return x.At < y.At; });
    }
  }
  std::stable_sort(takings.begin(), takings.end(),
                   [](const Taking& x, const Taking& y) { return x.At < y.At; });
  std::vector<bool> answered[2][2];
  for (int lane = 0; lane < 2; ++lane) {
    for (int kind = 0; kind < 2; ++kind)
      answered[lane][kind].assign(sendings[lane][kind].size(), false);
  }
  // For each lane and kind, how many sendings are not after the takings so far.
  std::size_t before[2][2] = {{0, 0}, {0, 0}};
  std::vector<Landing> landings;
  for (const Taking& taking : takings) {
    const int from = 1 - events[taking.Event].Lane;
    const std::vector<Sending>& candidates = sendings[from][taking.Block];
    std::size_t& end = before[from][taking.Block];
    const double latest =
        strict ? taking.At + (taking.Silence ? kTakingSlackMs : 0) : taking.Ended;
    while (end < candidates.size() && candidates[end].At <= latest) ++end;
    const double longest = taking.Block ? kLongestPassageMs : kLongestCodePassageMs;
    std::size_t looked = 0;
    for (std::size_t i = end; i-- > 0 && looked < kLandingCandidates;) {
      const Sending& sending = candidates[i];
      if (taking.At - sending.At > (strict ? longest : kLongestPassageMs)) break;
      if (answered[from][taking.Block][i]) continue;
      ++looked;
      if (taking.Block || taking.Text.find(sending.Code) != std::string::npos) {
        answered[from][taking.Block][i] = true;
        landings.push_back({sending, taking});
        break;
      }
    }
  }
  return landings;
}

struct Fit {
  std::size_t Landed = 0;
  double Lag = 0;                                              // the landings' passages, added up
  double Earliest = -std::numeric_limits<double>::infinity();  // the least offset they allow
  double Latest = std::numeric_limits<double>::infinity();     // the greatest
};

// How well lane 1's moments moved by `offset` fit the conversation.
Fit FitOf(const std::vector<TraceEvent>& events, double offset, std::size_t most) {
  Fit fit;
  for (const Landing& landing : Landings(events, offset, true, most)) {
    ++fit.Landed;
    fit.Lag += std::abs(landing.Taken.At - landing.Sent.At);
    // Taken no sooner than it left: lane 0's sending taken by lane 1 bounds the offset below,
    // lane 1's taken by lane 0 above.
    if (events[landing.Sent.Event].Lane == 0) {
      fit.Earliest = std::max(fit.Earliest, offset + landing.Sent.At - landing.Taken.At);
    } else {
      fit.Latest = std::min(fit.Latest, offset + landing.Taken.At - landing.Sent.At);
    }
  }
  return fit;
}

// A byte that continues a UTF-8 letter rather than beginning one.
bool ContinuesALetter(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The characters of valid UTF-8 text.
std::size_t CharactersOf(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !ContinuesALetter(c); }));
}

// Valid UTF-8 text cut to whole words within `characters`, "..." after the cut.
std::string WholeWords(std::string_view text, std::size_t characters) {
  if (CharactersOf(text) <= characters) return std::string(text);
  std::size_t end = 0;  // bytes kept: up to the last blank that leaves room for "..."
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count + 3 <= characters; ++i) {
    if (ContinuesALetter(text[i])) continue;
    if (text[i] == ' ') end = i;
    ++count;
  }
  // One word longer than the room: cut inside it, between letters.
  if (end == 0) {
    count = 0;
    while (end < text.size() &&
           (count < characters - 3 || ContinuesALetter(text[end]))) {
      count += !ContinuesALetter(text[end]);
      ++end;
    }
  }
  return std::string(text.substr(0, end)) + "...";
}

bool IsXmlCharacter(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c < 0x7F) ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::vector<TraceEvent> ReadTrace(std::istream& in, int lane) {
  std::vector<TraceEvent> events;
  std::string line;
  while (std::getline(in, line)) {
    const char* begin = line.c_str();
    char* end = nullptr;
    const double milliseconds = std::strtod(begin, &end);
    if (end == begin || *end != ' ' || !std::isfinite(milliseconds)) continue;
    std::string_view text(end + 1);
    if (text.empty()) continue;
    events.push_back({milliseconds, lane, std::string(text)});
  }
  return events;
}

// Also used on every line of a capture, to tell the header of a chunk from its hex bytes.
bool LooksLikeSocatCapture(std::string_view first_line) {
  return (StartsWith(first_line, "> ") || StartsWith(first_line, "< ")) &&
         first_line.find("length=") != std::string_view::npos;
}

// Seconds since the Unix epoch of a moment given in UTC.
static int64_t UtcSeconds(int year, int month, int day, int hours, int minutes, int seconds) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_hour = hours;
  date.tm_min = minutes;
  date.tm_sec = seconds;
  return static_cast<int64_t>(::timegm(&date));
}

std::vector<TraceEvent> ReadSocatCapture(std::istream& in) {
  std::vector<TraceEvent> events;
  // Each chunk's moment as written: its whole second and the digits after it.
  std::vector<std::pair<int64_t, std::string>> moments;
  std::string line;
  std::optional<TraceEvent> chunk;
  std::string bytes;
  std::size_t length = 0;
  const auto finish = [&] {
    if (!chunk) return;
    chunk->Text = IsCode(bytes) ? TraceLine(Event::Send, {bytes})
                                : "data " + std::to_string(bytes.size()) + " bytes";
    events.push_back(*chunk);
    chunk.reset();
    bytes.clear();
  };
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (LooksLikeSocatCapture(line)) {
      finish();
      // "> 2026/12/18 13:44:57.000606669  length=3 from=0 to=2": the day and the time of day,
      // with as many digits after the second as the tool wrote.
      int year = 0;
      int month = 0;
      int day = 0;
      int hours = 0;
      int minutes = 0;
      int seconds = 0;
      int fraction_at = 0;
      if (std::sscanf(line.c_str() + 2, "%d/%d/%d %d:%d:%d%n", &year, &month, &day, &hours,
                      &minutes, &seconds, &fraction_at) != 6) {
        continue;
      }
      std::string digits;
      const std::size_t point = 2 + static_cast<std::size_t>(fraction_at);
      for (std::size_t i = point + 1;
           point < line.size() && line[point] == '.' && i < line.size() &&
           std::isdigit(static_cast<unsigned char>(line[i]));
           ++i) {
        digits += line[i];
      }
      moments.emplace_back(UtcSeconds(year, month, day, hours, minutes, seconds), digits);
      chunk = TraceEvent{0, line[0] == '>' ? 0 : 1, {}};
      length = static_cast<std::size_t>(NumberAfter(line, "length=", 0));
    } else if (chunk && line != "--") {
      // Up to 16 bytes a line, their text beside them: only the bytes the chunk holds are read.
      std::istringstream pairs(line);
      std::string pair;
      for (int on_line = 0; on_line < 16 && bytes.size() < length && pairs >> pair; ++on_line) {
        if (pair.size() != 2 || !hex(pair[0]) || !hex(pair[1])) break;
        bytes += static_cast<char>(std::strtol(pair.c_str(), nullptr, 16));
      }
    }
  }
  finish();
  // socat 1.7.4 writes the microseconds in nine digits ("13:44:57.000606669" is 0.606669 s past
  // the second): when every stamp of a capture of several has nine digits beginning "000", they
  // are read so. Real nanoseconds would begin so once in a thousand stamps.
  const bool microseconds_in_nine =
      moments.size() > 1 && std::all_of(moments.begin(), moments.end(), [](const auto& moment) {
        return moment.second.size() == 9 && moment.second.starts_with("000");
      });
  const auto fraction = [&](const std::string& digits) {
    double value = 0;
    double unit = 0.1;
    for (std::size_t i = microseconds_in_nine ? 3 : 0; i < digits.size(); ++i) {
      value += (digits[i] - '0') * unit;
      unit /= 10;
    }
    return value;
  };
  // Whole seconds from the first chunk's, then the fraction: the moments keep every digit a
  // double holds for a capture's span, not for a date's.
  for (std::size_t i = 0; i < events.size() && i < moments.size(); ++i) {
    events[i].Milliseconds = static_cast<double>(moments[i].first - moments[0].first) * 1000.0 +
                             (fraction(moments[i].second) - fraction(moments[0].second)) * 1000.0;
  }
  return events;
}

std::optional<TraceClock> ClockOf(const std::vector<TraceEvent>& events) {
  for (const TraceEvent& event : events) {
    const std::optional<std::vector<std::string_view>> fields =
        MatchTraceLine(Event::Clock, event.Text);
    if (!fields) continue;
    int year = 0;
    int month = 0;
    int day = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    long long nanoseconds = 0;
    const std::string moment((*fields)[0]);
    if (std::sscanf(moment.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%9lldZ", &year, &month, &day, &hours,
                    &minutes, &seconds, &nanoseconds) != 7) {
      continue;
    }
    TraceClock clock;
    clock.ZeroNanoseconds =
        UtcSeconds(year, month, day, hours, minutes, seconds) * 1'000'000'000 + nanoseconds;
    clock.Host = std::string((*fields)[1]);
    return clock;
  }
  return std::nullopt;
}

void Shift(std::vector<TraceEvent>& events, int lane, double milliseconds) {
  for (TraceEvent& event : events) {
    if (event.Lane == lane) event.Milliseconds += milliseconds;
  }
}

namespace {

// The offset under which the most of the conversation's sendings land soon after they left (the
// least lag between equals), among the candidates that lay a code of one end's first ones on one
// of the other's first replies holding it; only those within `window` of `around` when given.
// None when no candidate lands anything.
std::optional<double> BestFitting(const std::vector<TraceEvent>& events,
                                  std::optional<double> around, double window) {
  // The beginnings of the conversations are enough to find the offset; the whole is used to
  // narrow it.
  constexpr std::size_t kFittedSendings = 400;
  constexpr std::size_t kCandidateSendings = 24;
  constexpr std::size_t kCandidateTakings = 120;
  std::vector<double> candidates;
  if (around) candidates.push_back(*around);
  for (int lane = 0; lane < 2; ++lane) {
    std::vector<Taking> takings;
    std::vector<Sending> sendings;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].Lane == 1 - lane && takings.size() < kCandidateTakings) {
        if (std::optional<Taking> taking = TakingOf(events[i], i)) takings.push_back(*taking);
      }
      if (events[i].Lane == lane && sendings.size() < kCandidateSendings) {
        if (std::optional<Sending> sending = SendingOf(events[i], i)) sendings.push_back(*sending);
      }
    }
    for (const Sending& sending : sendings) {
      for (const Taking& taking : takings) {
        if (taking.Block != sending.Block ||
            (!sending.Block && taking.Text.find(sending.Code) == std::string::npos)) {
          continue;
        }
        const double candidate =
            std::round(lane == 0 ? sending.At - taking.At : taking.At - sending.At);
        if (!around || std::abs(candidate - *around) <= window) candidates.push_back(candidate);
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  Fit best;
  std::optional<double> found;
  for (const double candidate : candidates) {
    const Fit fit = FitOf(events, candidate, kFittedSendings);
    if (fit.Landed > best.Landed ||
        (fit.Landed == best.Landed && fit.Landed > 0 && fit.Lag < best.Lag)) {
      best = fit;
      found = candidate;
    }
  }
  return found;
}

}  // namespace

Alignment Align(const std::vector<TraceEvent>& lane0, const std::vector<TraceEvent>& lane1) {
  std::vector<TraceEvent> events;
  events.reserve(lane0.size() + lane1.size());
  for (TraceEvent event : lane0) {
    event.Lane = 0;
    events.push_back(std::move(event));
  }
  for (TraceEvent event : lane1) {
    event.Lane = 1;
    events.push_back(std::move(event));
  }
  std::stable_sort(events.begin(), events.end(), [](const TraceEvent& a, const TraceEvent& b) {
    return a.Lane != b.Lane ? a.Lane < b.Lane : a.Milliseconds < b.Milliseconds;
  });
  const std::optional<TraceClock> clock0 = ClockOf(lane0);
  const std::optional<TraceClock> clock1 = ClockOf(lane1);
  Alignment alignment;
  double guess = 0;
  char text[200];
  // One host's clock lines are exact: the conversation only narrows them. Two hosts' agree as
  // well as their clocks do: the conversation finds the offset near them.
  const bool one_host = clock0 && clock1 && clock0->Host == clock1->Host;
  if (clock0 && clock1) {
    const double clocks =
        static_cast<double>(clock1->ZeroNanoseconds - clock0->ZeroNanoseconds) / 1e6;
    guess = clocks;
    alignment.How = one_host ? "from the traces' clock lines (one host)"
                             : "from the traces' clock lines (two hosts)";
    if (!one_host) {
      guess = BestFitting(events, clocks, kClockDisagreementMs).value_or(clocks);
      if (std::abs(guess - clocks) >= 0.0005) {
        std::snprintf(text, sizeof text, " and the conversation, %.0f ms from what they say",
                      guess - clocks);
        alignment.How += text;
      }
    }
  } else {
    guess = BestFitting(events, std::nullopt, 0).value_or(0);
    alignment.How = "from the conversation (no clock lines)";
  }
  // Narrowed by the whole conversation: within what every landing allows, as near the clock
  // lines as that leaves, or half way when only the conversation speaks.
  const Fit fit = FitOf(events, guess, events.size());
  double offset = guess;
  if (fit.Landed > 0 && fit.Earliest <= fit.Latest) {
    if (one_host) {
      offset = std::clamp(guess, fit.Earliest, fit.Latest);
    } else if (std::isfinite(fit.Earliest) && std::isfinite(fit.Latest)) {
      offset = (fit.Earliest + fit.Latest) / 2;
    } else {
      offset = std::isfinite(fit.Earliest) ? fit.Earliest : fit.Latest;
    }
    if (std::abs(offset - guess) >= 0.0005) {
      std::snprintf(text, sizeof text,
                    ", narrowed by %.3f ms so that all %zu landings follow their sendings",
                    offset - guess, fit.Landed);
      alignment.How += text;
    }
  } else if (fit.Landed > 0) {
    std::snprintf(text, sizeof text, "; the conversation disagrees with it by %.3f ms",
                  fit.Earliest - fit.Latest);
    alignment.How += text;
  }
  // Thousandths of a millisecond, as the traces stamp them (and never "-0.000").
  alignment.Milliseconds = std::round(offset * 1000) / 1000 + 0.0;
  return alignment;
}

std::string Printable(std::string_view bytes, std::size_t characters) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (count == characters) {
      shown += "...";
      break;
    }
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    uint32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    bool whole = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto follow = static_cast<unsigned char>(bytes[i + k]);
      if (!ContinuesALetter(bytes[i + k])) whole = false;
      c = (c << 6) | (follow & 0x3F);
    }
    // The shortest form only, and a character XML allows that is not a control character.
    const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (whole && c >= least[length] && IsXmlCharacter(c) && c >= 0x20) {
      shown.append(bytes.substr(i, length));
      i += length;
    } else {
      shown += "\\x";
      shown += kHexDigits[lead >> 4];
      shown += kHexDigits[lead & 0x0F];
      ++i;
    }
    ++count;
  }
  return shown;
}

Picture Draw(const std::vector<TraceEvent>& events) {
  Picture picture;
  std::vector<TraceEvent> sorted = events;
  std::stable_sort(sorted.begin(), sorted.end(), [](const TraceEvent& a, const TraceEvent& b) {
    return a.Milliseconds < b.Milliseconds;
  });
  for (const TraceEvent& event : sorted) picture.Lanes = std::max(picture.Lanes, event.Lane + 1);
  // A capture of the line holds what passed, not what either end took: each is drawn where it
  // was seen, and nothing in it is lost.
  const bool takings_known = std::any_of(sorted.begin(), sorted.end(), [](const TraceEvent& event) {
    return StartsWith(event.Text, TraceLinePrefix(Event::Reply)) ||
           StartsWith(event.Text, TraceLinePrefix(Event::BlockReceived));
  });
  // One end's trace alone: the other's lane is drawn from what this one collected. (A capture
  // that saw one direction only infers nothing: it took nothing.)
  picture.PeerInferred = picture.Lanes == 1 && takings_known;
  picture.Lanes = 2;
  // Where each sending landed, by its event.
  std::vector<std::optional<Taking>> landed_at(sorted.size());
  for (Landing& landing : Landings(sorted, 0, false)) {
    landed_at[landing.Sent.Event] = std::move(landing.Taken);
  }
  // When our end sent something, in order, for the inferred replies: each answers one of them.
  std::vector<double> our_sendings;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i].Lane == 0 && SendingOf(sorted[i], i)) {
      our_sendings.push_back(sorted[i].Milliseconds);
    }
  }
  std::vector<bool> taken(sorted.size(), false);
  // A character's time on the line (ten bits), from the rate the session gave; 0 unknown.
  double character_ms = 0;
  // Each mark's event, for the carrier's second look below.
  std::vector<Event> marked;
  const auto add_mark = [&](const TraceEvent& event, Event kind, std::string label, Look look,
                            double waited = 0) {
    picture.Marks.push_back(
        {event.Milliseconds, std::clamp(event.Lane, 0, 1), std::move(label), look, waited});
    marked.push_back(kind);
  };
  // Where an inferred reply or block taken at `at` (event `index`) left the peer: its bytes'
  // `passage` before, but not before our end's last sending up to then (the reply answers it,
  // and on a line that is not paced, such as TCP, the rate says nothing of the passage).
  const auto left_the_peer = [&our_sendings](double at, double passage) {
    const auto after = std::upper_bound(our_sendings.begin(), our_sendings.end(), at);
    const double sent =
        after == our_sendings.begin() ? -std::numeric_limits<double>::infinity() : *(after - 1);
    return std::clamp(at - passage, sent, at);
  };
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const TraceEvent& event = sorted[i];
    const std::string_view text = event.Text;
    const int lane = std::clamp(event.Lane, 0, 1);
    picture.EndMilliseconds = std::max(picture.EndMilliseconds, event.Milliseconds);
    // A capture's chunk that is no code: its own words, not the program's.
    const bool data = StartsWith(text, "data ");
    const std::optional<Event> kind = data ? std::nullopt : ClassifyTraceLine(text);
    if (!kind && !data) continue;
    if ((kind == Event::Session || kind == Event::PortOpen) && lane == 0) {
      const auto fields = MatchTraceLine(*kind, text);
      const double rate = NumberOf((*fields)[kind == Event::Session ? 3 : 1]);
      if (rate >= 50 && rate <= 10'000'000) character_ms = 10'000.0 / rate;
    }
    if (kind == Event::Send || kind == Event::ReadySignal || data || kind == Event::BlockSent) {
      const bool block = kind == Event::BlockSent;
      const std::optional<BlockLine> sent = block ? BlockOf(text) : std::nullopt;
      Arrow arrow{event.Milliseconds, event.Milliseconds, lane,
                  block  ? BlockLabel(*sent)
                  : data ? std::string(text)
                         : std::string((*MatchTraceLine(*kind, text))[0]),
                  block || data ? Look::Block : Look::Code};
      // A BAD is a block refused: red as the block is, wherever it is seen.
      if (arrow.Label == "BAD") arrow.Kind = Look::Bad;
      const std::optional<Taking>& landed = landed_at[i];
      if (landed && !data && !picture.PeerInferred) {
        taken[landed->Event] = true;
        arrow.To = landed->At;
        arrow.Landed = true;
        const std::optional<BlockLine> received = BlockOf(sorted[landed->Event].Text);
        if (block && (!received || received->Verdict != "good")) arrow.Kind = Look::Bad;
        // Taken before it left: the two clocks are laid wrong.
        if (arrow.To < arrow.From) arrow.Kind = Look::Bad;
      } else if (picture.PeerInferred || data || !takings_known) {
        arrow.To = arrow.From;
      } else {
        // Nobody took it: drawn half way, as lost.
        arrow.Kind = arrow.Kind == Look::Block ? Look::Bad : Look::Quiet;
      }
      picture.Arrows.push_back(arrow);
    } else if (kind == Event::Retry) {
      // In the picture's words, short enough to keep the cause beside the lane.
      const auto fields = MatchTraceLine(*kind, text);
      add_mark(event, *kind,
               "retry " + std::string((*fields)[0]) + " after byte " + std::string((*fields)[1]) +
                   ": " + std::string((*fields)[2]),
               Look::Bad);
    } else if (kind == Event::LineError || kind == Event::CarrierLost ||
               kind == Event::TransferFailed || kind == Event::FileError ||
               kind == Event::FileRefused || kind == Event::PortNotOpened) {
      add_mark(event, *kind, event.Text, Look::Bad);
    } else if (kind == Event::Reply) {
      const std::optional<Reply> reply = ReplyOf(text);
      if (reply->Text.empty()) {
        const double waited = reply->Steps * 10;
        add_mark(event, *kind, "no answer for " + std::to_string(static_cast<long>(waited)) + " ms",
                 Look::Quiet, waited);
        continue;
      }
      // Anything but one code is not what an exchange waits for.
      const std::vector<std::string> codes = CodesOf(reply->Text);
      if (codes.size() != 1) add_mark(event, *kind, "heard \"" + reply->Text + "\"", Look::Bad);
      if (!codes.empty() && picture.PeerInferred) {
        // Sent by the peer no later than its bytes' time on the line before its last came, and
        // not before what our end sent last before then (what it answers).
        const std::optional<Taking> taking = TakingOf(event, i);
        const double at = taking ? taking->At : event.Milliseconds;
        std::string label;
        for (const std::string& code : codes) label += (label.empty() ? "" : " ") + code;
        const double passage = character_ms * static_cast<double>(reply->Text.size());
        const bool bad = std::find(codes.begin(), codes.end(), "BAD") != codes.end();
        picture.Arrows.push_back({left_the_peer(at, passage), at, 1, label,
                                  bad ? Look::Bad : Look::Code, true, true});
      }
    } else if (kind == Event::BlockReceived) {
      const std::optional<BlockLine> received = BlockOf(text);
      const bool good = received->Verdict == "good";
      if (picture.PeerInferred) {
        const double passage = character_ms * received->Bytes;
        picture.Arrows.push_back({left_the_peer(event.Milliseconds, passage), event.Milliseconds,
                                  1, BlockLabel(*received), good ? Look::Block : Look::Bad, true,
                                  true});
      }
      if (!good && !taken[i]) add_mark(event, *kind, event.Text, Look::Bad);
    } else if (kind != Event::Clock && kind != Event::Modem && kind != Event::Flow) {
      // The session, the port's opening (what came before it is not read), the files and the
      // run: notes.
      add_mark(event, *kind, event.Text, Look::Note);
    }
  }
  // A carrier that goes while the file's transfer still ends well (the peer hung up during our
  // closing codes), or after the last file ended well, is the normal end of a call: no failure.
  const auto outcome = [&marked](std::size_t i) -> std::optional<bool> {
    if (marked[i] == Event::TransferComplete) return true;
    if (marked[i] == Event::TransferFailed || marked[i] == Event::TransferAbandoned) return false;
    return std::nullopt;
  };
  for (int lane = 0; lane < 2; ++lane) {
    std::vector<std::optional<bool>> next(picture.Marks.size());
    std::optional<bool> ahead;
    for (std::size_t i = picture.Marks.size(); i-- > 0;) {
      if (picture.Marks[i].Lane != lane) continue;
      if (const std::optional<bool> ended = outcome(i)) ahead = ended;
      next[i] = ahead;
    }
    std::optional<bool> behind;
    for (std::size_t i = 0; i < picture.Marks.size(); ++i) {
      Mark& mark = picture.Marks[i];
      if (mark.Lane != lane) continue;
      if (const std::optional<bool> ended = outcome(i)) behind = ended;
      if (marked[i] == Event::CarrierLost && next[i].value_or(behind.value_or(false))) {
        mark.Kind = Look::Note;
        mark.Label += " at the end of the call";
      }
    }
  }
  // Inferred arrows were added as their replies came: in the order of their departures.
  std::stable_sort(picture.Arrows.begin(), picture.Arrows.end(),
                   [](const Arrow& a, const Arrow& b) { return a.From < b.From; });
  return picture;
}

std::string TextTimeline(const Picture& picture, const std::vector<std::string>& lane_names) {
  struct Line {
    double At;
    std::string Text;
  };
  std::vector<Line> lines;
  const auto name = [&](int lane) {
    if (lane == 1 && picture.PeerInferred) return std::string("peer (inferred)");
    return Printable(
        lane < static_cast<int>(lane_names.size()) ? lane_names[lane] : std::string(1, 'A' + lane),
        60);
  };
  const std::string a = name(0);
  const std::string b = name(1);
  for (const Arrow& arrow : picture.Arrows) {
    const std::string label = "-- " + Printable(arrow.Label, 60) + " --";
    std::string text = arrow.Lane == 0 ? a + " " + label + "> " + b : a + " <" + label + " " + b;
    if (arrow.Landed && !(arrow.Inferred && arrow.To == arrow.From)) {
      const std::string stamp = Stamp(arrow.To);
      text += "  (taken at " + stamp.substr(stamp.find_first_not_of(' ')) + ")";
      if (arrow.To < arrow.From) text += "  taken before it left";
    }
    if (arrow.Inferred) text += "  inferred";
    if (arrow.Kind == Look::Bad) text += "  BAD";
    if (arrow.Kind == Look::Quiet) text += "  not taken";
    lines.push_back({arrow.From, text});
  }
  for (const Mark& mark : picture.Marks) {
    const char sign = mark.Kind == Look::Bad ? '!' : mark.Kind == Look::Quiet ? '~' : '*';
    lines.push_back({mark.At, name(mark.Lane) + " " + sign + " " + Printable(mark.Label)});
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& x, const Line& y) { return x.At < y.At; });
  std::string out;
  for (const std::string& note : picture.Notes) out += "# " + Printable(note) + "\n";
  for (const Line& line : lines) out += Stamp(line.At) + "  " + line.Text + "\n";
  return out;
}

namespace {

// A mark's label within `characters`, in whole words: what follows its first ": " (a retry's or
// a failure's cause) is kept whole when it leaves room for a few words before it.
std::string MarkText(std::string_view label, std::size_t characters) {
  const std::string shown = Printable(label);
  if (CharactersOf(shown) <= characters) return shown;
  const std::size_t colon = shown.find(": ");
  if (colon != std::string::npos) {
    const std::string_view cause = std::string_view(shown).substr(colon);
    const std::size_t room = characters - std::min(characters, CharactersOf(cause));
    if (room >= 12) {
      return WholeWords(std::string_view(shown).substr(0, colon), room) + std::string(cause);
    }
  }
  return WholeWords(shown, characters);
}

}  // namespace

std::string Svg(const Picture& picture, const std::vector<std::string>& lane_names,
                double pixels_per_second) {
  constexpr double kTop = 70;
  constexpr double kLaneA = 500;
  constexpr double kLaneB = 940;
  constexpr double kWidth = 1440;
  // A text's line: no two texts in one column are nearer than this.
  constexpr double kRow = 13;
  // A stretch with nothing happening is drawn no taller than this, with its length written in:
  // the exchanges stay legible and the dead time still shows.
  constexpr double kLongestGapPixels = 40;
  // The longest texts, in characters: a mark's beside its lane, an arrow's beside its start.
  constexpr std::size_t kMarkCharacters = 60;
  constexpr std::size_t kArrowCharacters = 28;
  const double scale = (pixels_per_second > 0 ? pixels_per_second : 1000) / 1000;
  // Every moment something is drawn at, in order; between two of them time runs at `scale`, or
  // is squeezed into kLongestGapPixels, and moments that carry a text are a line apart at least.
  std::vector<double> moments{0};
  std::vector<double> texts;
  for (const Arrow& arrow : picture.Arrows) {
    moments.push_back(arrow.From);
    moments.push_back(arrow.To);
    texts.push_back(arrow.From);
  }
  for (const Mark& mark : picture.Marks) {
    moments.push_back(mark.At);
    texts.push_back(mark.At);
    if (mark.Waited > 0) moments.push_back(mark.At - mark.Waited);
  }
  std::sort(moments.begin(), moments.end());
  moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
  std::vector<bool> has_text(moments.size(), false);
  for (const double at : texts) {
    has_text[static_cast<std::size_t>(std::lower_bound(moments.begin(), moments.end(), at) -
                                      moments.begin())] = true;
  }
  std::vector<double> heights{kTop};
  struct Gap {
    double Y;
    double Milliseconds;
  };
  std::vector<Gap> gaps;
  double last_text = has_text[0] ? kTop : kTop - kRow;
  for (std::size_t i = 1; i < moments.size(); ++i) {
    const double span = moments[i] - moments[i - 1];
    const double tall = span * scale;
    if (tall > kLongestGapPixels) gaps.push_back({heights.back() + kLongestGapPixels / 2, span});
    double at = heights.back() + std::min(tall, kLongestGapPixels);
    if (has_text[i]) {
      at = std::max(at, last_text + kRow);
      last_text = at;
    }
    heights.push_back(at);
  }
  const auto y = [&](double ms) {
    const auto at = std::lower_bound(moments.begin(), moments.end(), ms);
    if (at == moments.end()) return heights.back();
    const std::size_t i = static_cast<std::size_t>(at - moments.begin());
    if (*at == ms || i == 0) return heights[i];
    const double fraction = (ms - moments[i - 1]) / (moments[i] - moments[i - 1]);
    return heights[i - 1] + fraction * (heights[i] - heights[i - 1]);
  };
  const auto lane_x = [&](int lane) { return lane == 0 ? kLaneA : kLaneB; };
  const auto name = [&](int lane) {
    if (lane == 1 && picture.PeerInferred)
      return std::string("the peer (inferred from the replies)");
    return lane < static_cast<int>(lane_names.size()) ? lane_names[lane]
                                                      : std::string(1, 'A' + lane);
  };
  char number[64];
  const auto fixed = [&number](double value) {
    std::snprintf(number, sizeof number, "%.1f", value);
    return std::string(number);
  };

  // The texts, in columns side by side that never share a pixel: the time on the left, each
  // lane's marks outside it, each lane's arrows' labels inside it. In a column, a text that would
  // overlap the one before goes under it; a time that would is left out.
  enum Column { kTimes, kMarksA, kArrowsA, kArrowsB, kMarksB, kColumns };
  struct Text {
    Column Where;
    double Y;
    std::string Words;
    const char* Fill;
  };
  std::vector<Text> words;
  for (const Gap& gap : gaps) {
    words.push_back({kTimes, gap.Y, "... " + fixed(gap.Milliseconds) + " ms ...", "#aaaaaa"});
  }
  for (const Arrow& arrow : picture.Arrows) {
    words.push_back({kTimes, y(arrow.From), fixed(arrow.From), "#777777"});
    words.push_back({arrow.Lane == 0 ? kArrowsA : kArrowsB, y(arrow.From),
                     Printable(arrow.Label, kArrowCharacters), Colour(arrow.Kind)});
  }
  for (const Mark& mark : picture.Marks) {
    words.push_back({mark.Lane == 0 ? kMarksA : kMarksB, y(mark.At),
                     MarkText(mark.Label, kMarkCharacters), Colour(mark.Kind)});
  }
  std::stable_sort(words.begin(), words.end(),
                   [](const Text& a, const Text& b) { return a.Y < b.Y; });
  double column_end[kColumns];
  std::fill(std::begin(column_end), std::end(column_end), -1e9);
  std::ostringstream svg;
  const double height_so_far = heights.back();
  std::ostringstream body;
  double lowest = height_so_far;
  for (const Text& text : words) {
    double& end = column_end[text.Where];
    // A text's baseline sits a little under its moment; its glyphs reach a line above that.
    double baseline = text.Y + (text.Where == kArrowsA || text.Where == kArrowsB ? -2 : 4);
    if (baseline - kRow < end) {
      if (text.Where == kTimes) continue;
      baseline = end + kRow;
    }
    end = baseline;
    lowest = std::max(lowest, baseline);
    const char* anchor = "start";
    double x = 10;
    switch (text.Where) {
      case kTimes:
        break;
      case kMarksA:
        x = kLaneA - 12;
        anchor = "end";
        break;
      case kArrowsA:
        x = kLaneA + 12;
        break;
      case kArrowsB:
        x = kLaneB - 12;
        anchor = "end";
        break;
      case kMarksB:
        x = kLaneB + 12;
        break;
      case kColumns:
        break;
    }
    body << "<text x=\"" << x << "\" y=\"" << fixed(baseline) << "\" text-anchor=\"" << anchor
         << "\" fill=\"" << text.Fill << "\">" << XmlEscaped(text.Words) << "</text>\n";
  }
  const double height = lowest + 40;

  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
      << fixed(height) << "\" viewBox=\"0 0 " << kWidth << " " << fixed(height)
      << "\" font-family=\"monospace\" font-size=\"11\">\n"
      << "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" "
         "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M 0 0 L 10 5 L 0 10 z\" "
         "fill=\"context-stroke\"/></marker></defs>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"10\" y=\"20\" font-size=\"13\">time in ms, " << fixed(scale * 1000)
      << " px per second, longer quiet stretches squeezed (their length on the left); red: bad "
         "blocks, retries and failures; grey: waits that ran out"
      << (picture.PeerInferred ? "; dashed: inferred" : "") << "</text>\n";
  for (std::size_t i = 0; i < picture.Notes.size() && i < 1; ++i) {
    svg << "<text x=\"10\" y=\"36\" fill=\"#555555\">"
        << XmlEscaped(Printable(picture.Notes[i], 200)) << "</text>\n";
  }
  for (int lane = 0; lane < 2; ++lane) {
    const bool inferred = lane == 1 && picture.PeerInferred;
    svg << "<text x=\"" << lane_x(lane) << "\" y=\"56\" text-anchor=\"middle\" font-size=\"14\">"
        << XmlEscaped(Printable(name(lane), kMarkCharacters)) << "</text>\n"
        << "<line x1=\"" << lane_x(lane) << "\" y1=\"" << kTop << "\" x2=\"" << lane_x(lane)
        << "\" y2=\"" << fixed(height - 20) << "\" stroke=\"#bbbbbb\""
        << (inferred ? " stroke-dasharray=\"6 4\"" : "") << "/>\n";
  }
  // Waits that ran out, shaded from their start to their end as the axis draws them.
  for (const Mark& mark : picture.Marks) {
    if (mark.Waited <= 0) continue;
    const double top = y(mark.At - mark.Waited);
    svg << "<rect x=\"" << lane_x(mark.Lane) - 6 << "\" y=\"" << fixed(top)
        << "\" width=\"12\" height=\"" << fixed(std::max(y(mark.At) - top, 1.0))
        << "\" fill=\"#e0e0e0\"/>\n";
  }
  for (const Arrow& arrow : picture.Arrows) {
    const double x1 = lane_x(arrow.Lane);
    // Not taken, or a block lost: half way.
    const double x2 = arrow.Kind == Look::Quiet || (arrow.Kind == Look::Bad && !arrow.Landed &&
                                                    arrow.Label != "BAD" && !picture.PeerInferred)
                          ? (kLaneA + kLaneB) / 2
                          : lane_x(1 - arrow.Lane);
    svg << "<line x1=\"" << x1 << "\" y1=\"" << fixed(y(arrow.From)) << "\" x2=\"" << x2
        << "\" y2=\"" << fixed(y(arrow.To)) << "\" stroke=\"" << Colour(arrow.Kind) << "\""
        << (arrow.Inferred ? " stroke-dasharray=\"4 3\"" : "") << " marker-end=\"url(#head)\"/>\n";
  }
  for (const Mark& mark : picture.Marks) {
    svg << "<circle cx=\"" << lane_x(mark.Lane) << "\" cy=\"" << fixed(y(mark.At))
        << "\" r=\"3\" fill=\"" << Colour(mark.Kind) << "\"/>\n";
  }
  svg << body.str() << "</svg>\n";
  return svg.str();
}

}  // namespace kelvor::trace
