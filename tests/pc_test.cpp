// The PC around the UARTs: BIOS data, vectors, heap, the termination chain, INT 14h, and the
// waits that carry time and interrupts.
#include "machine/pc/pc.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/pc/uart_8250.h"
#include "machine/sim/manual_clock.h"
#include "machine/sim/scripted_line.h"

namespace kelvor {
namespace {

using sim::ManualClock;
using sim::ScriptedLine;

constexpr uint64_t kMs = kNanosecondsPerMillisecond;

TEST(PcTest, BiosDataAreaListsComBasesAsConfigured) {
  struct Case {
    const char* Name;
    PcOptions Options;
    std::array<uint16_t, 4> Listed;
  };
  PcOptions custom;
  custom.BiosComPorts = std::array<uint16_t, 4>{0x2F8, 0, 0x3E8, 0};
  const Case cases[] = {
      {"all four", PcOptions{}, {0x3F8, 0x2F8, 0x3E8, 0x2E8}},
      {"as the test says", custom, {0x2F8, 0, 0x3E8, 0}},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    Pc pc(clock, c.Options);
    for (int i = 0; i < 4; ++i) {
      // COM i+1 has its word at 0x400 + 2 * i, so COM3 (i = 2) is read at 0x404; a zero word there
      // means no port is listed.
      EXPECT_EQ(pc.ReadBiosWord(static_cast<uint16_t>(0x400 + 2 * i)), c.Listed[i])
          << c.Name << " COM" << i + 1;
    }
  }
  ManualClock clock;
  Pc pc(clock);
  pc.SetBiosWord(0x402, 0x1234);
  EXPECT_EQ(pc.ReadBiosWord(0x402), 0x1234);
  // An odd address straddles two entries: the byte at 0x403 is the high half of the 0x1234 just
  // stored, and the byte at 0x404 is the low half of COM3's 0x3E8, which together read E812h.
  EXPECT_EQ(pc.ReadBiosWord(0x403), 0xE812) << "words are little-endian bytes";
  EXPECT_EQ(pc.ReadBiosWord(0x0000), 0);
}

// A port whose UART is taken away when it is first reached (a host line that does not open) is
// gone from the BIOS list by the time the list is read, whether the list or the registers are
// reached first: a program then finds no port there, as on a PC without that UART, rather than a
// base port whose registers read FFh (a rate of -115200 from the divisor latch).
TEST(PcTest, APortWhoseUartIsTakenAwayLeavesTheBiosList) {
  for (const bool list_first : {true, false}) {
    ManualClock clock;
    Pc pc(clock);
    std::vector<int> reached;
    // The callback removes the UART while the lookup that reached it is still under way, so that
    // lookup has to look at the port again after the callback returns.
    pc.SetFirstReach([&pc, &reached](int com) {
      reached.push_back(com);
      if (com == 2) pc.RemoveUart(2);
    });
    // Here the register access is the first reach, and the list read below must already find the
    // port gone.
    if (!list_first) pc.InPort(0x2F8 + 3);
    EXPECT_EQ(pc.ReadBiosWord(0x402), 0) << list_first;
    EXPECT_EQ(pc.InPort(0x2F8 + 3), 0xFF) << list_first;
    // COM2 has been touched more than once by now in both orders, so a single entry also shows
    // that the callback does not run again for a port it has already been told of.
    EXPECT_EQ(reached, std::vector<int>{2}) << "only the port looked up is reached, " << list_first;
    EXPECT_EQ(pc.ReadBiosWord(0x400), 0x3F8) << list_first;
    EXPECT_EQ(reached, (std::vector<int>{2, 1})) << list_first;
    EXPECT_EQ(pc.ReadBiosWord(0x406), 0x2E8) << list_first;
  }
}

TEST(PcTest, VectorsHoldWhatWasSet) {
  ManualClock clock;
  Pc pc(clock);
  int marker = 0;
  // A routine is a plain function pointer with a context pointer. A lambda without captures
  // converts to the former, so whatever the handler needs has to travel through the void*.
  const Routine routine{[](void* p) { ++*static_cast<int*>(p); }, &marker};
  EXPECT_FALSE(pc.GetVector(0x0C));
  pc.SetVector(0x0C, routine);
  EXPECT_EQ(pc.GetVector(0x0C), routine);
  EXPECT_FALSE(pc.GetVector(0x0B));
}

TEST(PcTest, HeapKeepsItsBudgetAndRefusesWrongFrees) {
  ManualClock clock;
  PcOptions options;
  options.HeapBytes = 5000;
  Pc pc(clock, options);
  EXPECT_EQ(pc.LargestFreeBlock(), 5000u);
  uint8_t* first = pc.HeapAllocate(3000);
  ASSERT_NE(first, nullptr);
  first[2999] = 1;
  EXPECT_EQ(pc.LargestFreeBlock(), 2000u);
  // 5000 less the 3000 in use leaves 2000, so one byte more is refused with a null pointer, while
  // exactly 2000 still fits and brings the free space to zero.
  EXPECT_EQ(pc.HeapAllocate(2001), nullptr);
  uint8_t* second = pc.HeapAllocate(2000);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pc.LargestFreeBlock(), 0u);
  // A free must name the size that was allocated. The refused frees change nothing: both blocks
  // still count as in use below and can be freed properly afterwards.
  EXPECT_THROW(pc.HeapFree(first, 2999), std::logic_error);
  uint8_t unknown = 0;
  EXPECT_THROW(pc.HeapFree(&unknown, 1), std::logic_error);
  EXPECT_EQ(pc.Heap().BlocksInUse(), 2u);
  pc.HeapFree(first, 3000);
  pc.HeapFree(second, 2000);
  EXPECT_EQ(pc.Heap().BlocksInUse(), 0u);
  EXPECT_EQ(pc.LargestFreeBlock(), 5000u);
  EXPECT_THROW(pc.HeapFree(second, 2000), std::logic_error) << "freed twice";
}

// Termination handlers chain as DOS programs chain ExitProc: each one, when it runs, puts back
// the handler it displaced.
struct ChainLink {
  Pc* pc;
  std::string* log;
  const char* name;
  // The handler in place when this link was installed; it is empty for the first link, and that is
  // what ends the chain.
  Routine previous;
  static void Run(void* self) {
    auto* link = static_cast<ChainLink*>(self);
    *link->log += link->name;
    // Putting back the displaced handler is what leads the run on to the next link: "second,"
    // reinstates "first", which reinstates the empty routine.
    link->pc->SetExitHandler(link->previous);
  }
};

TEST(PcTest, ExitHandlersRunNewestFirstUntilTheChainEnds) {
  ManualClock clock;
  Pc pc(clock);
  std::string log;
  ChainLink first{&pc, &log, "first", {}};
  // The old handler has to be read before the new one is set; the other way round the link would
  // hold itself as its predecessor and the chain would not end.
  first.previous = pc.GetExitHandler();
  pc.SetExitHandler(Routine{&ChainLink::Run, &first});
  ChainLink second{&pc, &log, "second,", {}};
  second.previous = pc.GetExitHandler();
  pc.SetExitHandler(Routine{&ChainLink::Run, &second});
  pc.RunExitHandlers();
  EXPECT_EQ(log, "second,first");
  EXPECT_FALSE(pc.GetExitHandler());
  // The chain was used up by the first run, so running it again adds nothing to the log.
  pc.RunExitHandlers();
  EXPECT_EQ(log, "second,first");
}

TEST(PcTest, Interrupt14WithoutResidentDriverLeavesRegistersAlone) {
  ManualClock clock;
  Pc pc(clock);
  Int14Registers registers{0x0400, 0x0000, 0x0001};
  pc.Interrupt14(registers);
  EXPECT_EQ(registers.AX, 0x0400);
  EXPECT_EQ(registers.BX, 0x0000);
  EXPECT_EQ(registers.DX, 0x0001);
  // Once a driver is resident it gets the caller's registers by reference, so what it stores in AX
  // is what the caller reads back.
  pc.SetInterrupt14([](Int14Registers& r) { r.AX = 0x1954; });
  pc.Interrupt14(registers);
  EXPECT_EQ(registers.AX, 0x1954);
}

TEST(PcTest, WaitUntilEndsAtTheFirstMomentReadyHoldsAndCountsWholeMilliseconds) {
  struct Case {
    const char* Name;
    std::optional<uint64_t> Arrival;
    int32_t Milliseconds;
    // Time waited in whole milliseconds, rounded down.
    int32_t Returned;
    uint64_t EndsAt;
  };
  // Starting at 100 ms leaves room for a byte that arrived 1 ms before the wait without the
  // unsigned subtraction wrapping.
  const uint64_t start = 100 * kMs;
  // A byte at 102.5 ms ends the wait right there, and the 2.5 ms waited are returned as 2. A byte
  // exactly on the deadline is still seen, but the result is 10 just as for a timeout, so the
  // return value alone does not tell the two apart.
  const Case cases[] = {
      {"ready before waiting", start - kMs, 10, 0, start},
      {"no wait asked", std::nullopt, 0, 0, start},
      {"negative wait", std::nullopt, -5, 0, start},
      {"arrives mid-wait", start + 2 * kMs + kMs / 2, 10, 2, start + 2 * kMs + kMs / 2},
      {"arrives on the deadline", start + 10 * kMs, 10, 10, start + 10 * kMs},
      {"arrives too late", start + 10 * kMs + 1, 10, 10, start + 10 * kMs},
      {"never arrives", std::nullopt, 10, 10, start + 10 * kMs},
  };
  for (const Case& c : cases) {
    ManualClock clock(start);
    ScriptedLine line;
    if (c.Arrival) line.Arrive(0x20, *c.Arrival);
    Pc pc(clock);
    pc.AttachLine(1, &line);
    int tests = 0;
    const int32_t returned = pc.WaitFor(c.Milliseconds, [&] {
      ++tests;
      return (pc.InPort(0x3FD) & 0x01) != 0;
    });
    EXPECT_EQ(returned, c.Returned) << c.Name;
    EXPECT_EQ(pc.Now(), c.EndsAt) << c.Name;
    // Even a wait of 0 or -5 ms has to test the condition once, since a caller may use it as a
    // plain poll.
    EXPECT_GE(tests, 1) << c.Name << ": ready not tested first";
  }
}

// A host clock that wakes the machine late from chosen sleeps, as a busy host does.
class LateWakingClock final : public TimeSource {
 public:
  explicit LateWakingClock(std::vector<uint64_t> lateness) : lateness_(std::move(lateness)) {}
  uint64_t Now() override { return now_; }
  void SleepUntil(uint64_t deadline) override {
    // The nth sleep takes the nth lateness; sleeps beyond the end of the list wake on time. A
    // sleep whose deadline has already passed uses up its entry without moving the clock.
    const uint64_t late = sleeps_ < lateness_.size() ? lateness_[sleeps_] : 0;
    ++sleeps_;
    if (deadline > now_) now_ = deadline + late;
  }
  // The program's own work between waits.
  void Advance(uint64_t nanoseconds) { now_ += nanoseconds; }

 private:
  std::vector<uint64_t> lateness_;
  size_t sleeps_ = 0;
  uint64_t now_ = 0;
};

TEST(PcTest, ConsecutiveWaitsMakeUpForALateWakeButNotForTheProgramsOwnWork) {
  struct Case {
    const char* Name;
    std::vector<uint64_t> Lateness;  // per sleep
    // Nanoseconds the clock moves on between the tenth wait and the eleventh, outside any wait.
    uint64_t WorkAfterWait10;
    uint64_t EndsAt;
  };
  // Lateness is taken back by the waits that follow, longer work is not. In the last case the
  // tenth wait ends at 13 ms instead of 10 and 6 ms of work bring the clock to 19 ms; the 90 waits
  // left then end at 106 ms, not 109, because just the 3 ms of lateness are made up.
  const Case cases[] = {
      {"on time", {}, 0, 100 * kMs},
      {"woken 5 ms late once", {0, 0, 0, 5 * kMs}, 0, 100 * kMs},
      {"woken late again and again",
       {3 * kMs, 0, 4 * kMs, 0, 0, 0, 0, 0, 0, 9 * kMs},
       0,
       100 * kMs},
      {"a moment of work is absorbed", {}, kMs, 100 * kMs},
      {"longer work is not counted as waiting", {}, 5 * kMs, 105 * kMs},
      {"late wake, then longer work", {0, 0, 0, 0, 0, 0, 0, 0, 0, 3 * kMs}, 6 * kMs, 106 * kMs},
  };
  for (const Case& c : cases) {
    LateWakingClock clock(c.Lateness);
    Pc pc(clock);
    for (int i = 1; i <= 100; ++i) {
      pc.Wait(1);
      if (i == 10) clock.Advance(c.WorkAfterWait10);
    }
    EXPECT_EQ(pc.Now(), c.EndsAt) << c.Name;
  }
}

TEST(PcTest, InterruptIsServedAtTheMomentItFallsDueWhileWaiting) {
  ManualClock clock;
  ScriptedLine line;
  // 'x' arrives at 7.3 ms and 'y' 3 ms later, at 10.3 ms, both in the middle of the 20 ms wait.
  line.Arrive("xy", 7'300'000, 3 * kMs);
  Pc pc(clock);
  pc.AttachLine(1, &line);
  struct Served {
    Pc* pc;
    std::vector<uint64_t> times;
    std::vector<uint8_t> bytes;
  } served{&pc, {}, {}};
  pc.SetVector(0x0C, Routine{[](void* p) {
                               auto* s = static_cast<Served*>(p);
                               // The identification register reads 04h while received data is
                               // waiting. Reading the data register takes the byte and with it the
                               // condition, which is what ends this loop.
                               while (s->pc->InPort(0x3FA) == 0x04) {
                                 s->bytes.push_back(s->pc->InPort(0x3F8));
                                 s->times.push_back(s->pc->Now());
                               }
                               // Without this end of interrupt the 8259 would keep IRQ 4 in
                               // service and 'y' would not be delivered.
                               s->pc->OutPort(0x20, 0x20);
                             },
                             &served});
  // Three gates must open before COM1 can interrupt: OUT2 in the modem control register, the
  // received-data bit in the interrupt enable register, and a clear bit 4 in the 8259's mask (A8h
  // is 1010 1000 in binary).
  pc.OutPort(0x3FC, 0x08);
  pc.OutPort(0x3F9, 0x01);
  pc.OutPort(0x21, 0xA8);
  pc.Wait(20);
  EXPECT_EQ(served.bytes, (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_EQ(served.times, (std::vector<uint64_t>{7'300'000, 10'300'000}));
  EXPECT_EQ(pc.Now(), 20 * kMs);
}

TEST(PcTest, IoAccessSeesWhatArrivedWithoutAWait) {
  ManualClock clock;
  ScriptedLine line;
  line.Arrive(0x42, 3 * kMs);
  Pc pc(clock);
  pc.AttachLine(1, &line);
  int served = 0;
  pc.SetVector(0x0C, Routine{[](void* p) { ++*static_cast<int*>(p); }, &served});
  pc.OutPort(0x3FC, 0x08);
  pc.OutPort(0x3F9, 0x01);
  pc.DisableInterrupts();
  pc.OutPort(0x21, 0xA8);
  // Time passes the arrival at 3 ms while the machine is not waiting, so the port read below has
  // to bring the UART up to date by itself.
  clock.Advance(5 * kMs);
  EXPECT_EQ(pc.InPort(0x3FD) & 0x01, 0x01);
  EXPECT_EQ(served, 0);
  pc.EnableInterrupts();
  // The held request is delivered inside EnableInterrupts. The handler neither takes the byte nor
  // ends the interrupt, so IRQ 4 stays in service and the count stops at one.
  EXPECT_EQ(served, 1);
}

TEST(PcTest, HandlerThatNeverClearsItsRequestIsReportedAsAnInterruptStorm) {
  // Entered again after each end of interrupt: nested when the handler enables interrupts,
  // one after another when it does not.
  for (const bool enables_inside : {false, true}) {
    ManualClock clock;
    Pc pc(clock);
    struct Context {
      Pc* pc;
      bool enables_inside;
    } context{&pc, enables_inside};
    pc.SetVector(0x0C, Routine{[](void* p) {
                                 auto* ctx = static_cast<Context*>(p);
                                 // With interrupts enabled here, the end of interrupt below lets
                                 // the standing request in again before this call has returned, so
                                 // the entries nest; otherwise they follow one another.
                                 if (ctx->enables_inside) ctx->pc->EnableInterrupts();
                                 ctx->pc->OutPort(0x20, 0x20);
                               },
                               &context});
    pc.OutPort(0x3FC, 0x08);
    pc.OutPort(0x21, 0xA8);
    // The transmitter is empty, so enabling its interrupt raises the request at once and the
    // exception comes out of this very port write.
    EXPECT_THROW(pc.OutPort(0x3F9, 0x02), std::runtime_error)
        << "enables inside " << enables_inside;
  }
}

TEST(PcTest, ThousandOneMillisecondWaitsLastExactlyOneSecond) {
  ManualClock clock;
  Pc pc(clock);
  for (int i = 0; i < 1000; ++i) pc.Wait(1);
  EXPECT_EQ(pc.Now(), 1000 * kMs);
  // The machine's time and the clock's are checked separately because the machine can run ahead of
  // its clock when it gathers events.
  EXPECT_EQ(clock.Now(), 1000 * kMs);
}

// A virtual clock that counts how often the machine sleeps on it.
class CountingClock final : public TimeSource {
 public:
  explicit CountingClock(uint64_t start = 0) : now_(start) {}
  uint64_t Now() override { return now_; }
  void SleepUntil(uint64_t deadline) override {
    // Every call counts, including one whose deadline has already passed.
    ++sleeps_;
    if (deadline > now_) now_ = deadline;
  }
  int Sleeps() const { return sleeps_; }

 private:
  uint64_t now_;
  int sleeps_ = 0;
};

TEST(PcTest, WaitingStepsEndWhereTheLoopOfStepsEndsAfterOneSleep) {
  // Steps of 10 ms from 100 ms; the loop of steps looks at the carrier after each one. A step of
  // WaitSteps ends early when a byte arrives; a whole step (WaitWholeSteps) runs out first.
  struct Ending {
    // Steps begun, with one that was cut short counted in full; zero if a condition already held
    // before the first step.
    int32_t Counted;
    uint64_t EndsAt;
  };
  struct Case {
    const char* Name;
    int32_t Steps;
    std::optional<uint64_t> Arrival;
    std::optional<uint64_t> CarrierDrops;
    std::optional<uint64_t> CarrierReturns;
    Ending Early;
    Ending Whole;
  };
  const uint64_t start = 100 * kMs;
  // A byte at 123.4 ms falls in the third step, 120 to 130 ms: both calls count 3, but the early
  // one ends at 123.4 ms and the whole one at 130 ms. Carrier is looked at between steps, so a
  // loss at 144 ms ends the wait at 150 ms, and one that is over by 147 ms goes unnoticed.
  const Case cases[] = {
      {"silence", 20, {}, {}, {}, {20, 300 * kMs}, {20, 300 * kMs}},
      {"byte mid-step", 20, 123'400'000, {}, {}, {3, 123'400'000}, {3, 130 * kMs}},
      {"byte just after a step's start", 20, 120 * kMs + 1, {}, {}, {3, 120 * kMs + 1},
       {3, 130 * kMs}},
      {"byte on a step's end", 20, 130 * kMs, {}, {}, {3, 130 * kMs}, {3, 130 * kMs}},
      {"byte before the wait", 20, start - kMs, {}, {}, {0, start}, {0, start}},
      {"byte after the last step", 20, 300 * kMs + 1, {}, {}, {20, 300 * kMs}, {20, 300 * kMs}},
      {"byte in the last step", 20, 295 * kMs, {}, {}, {20, 295 * kMs}, {20, 300 * kMs}},
      {"carrier lost mid-step: the step runs out", 20, {}, 144 * kMs, {}, {5, 150 * kMs},
       {5, 150 * kMs}},
      {"carrier lost on a step's end", 20, {}, 150 * kMs, {}, {5, 150 * kMs}, {5, 150 * kMs}},
      {"carrier back before the step ends", 20, {}, 144 * kMs, 147 * kMs, {20, 300 * kMs},
       {20, 300 * kMs}},
      {"carrier lost, then a byte in the same step", 20, 146 * kMs, 144 * kMs, {},
       {5, 146 * kMs}, {5, 150 * kMs}},
      {"carrier lost before the wait", 20, {}, start - kMs, {}, {0, start}, {0, start}},
      {"no steps", 0, {}, {}, {}, {0, start}, {0, start}},
  };
  for (const Case& c : cases) {
    for (const bool whole : {false, true}) {
      int sleeps[2] = {};
      // Each case runs through the step-by-step loop and through the single wait, and both are
      // held to the same count and end time, so a change to either has to keep them in agreement.
      for (const bool one_wait : {false, true}) {
        CountingClock clock(start);
        ScriptedLine line;
        // The last field is the carrier; it is up from moment 0, well before the wait starts at
        // 100 ms.
        line.SetInputs(ModemInputs{true, true, false, true}, 0);
        if (c.CarrierDrops) line.SetInputs(ModemInputs{true, true, false, false}, *c.CarrierDrops);
        if (c.CarrierReturns) {
          line.SetInputs(ModemInputs{true, true, false, true}, *c.CarrierReturns);
        }
        if (c.Arrival) line.Arrive(0x20, *c.Arrival);
        Pc pc(clock);
        pc.AttachLine(1, &line);
        const WakeTest ready = [&] { return (pc.InPort(0x3FD) & kLsrDataReady) != 0; };
        const WakeTest lost = [&] { return (pc.InPort(0x3FE) & kMsrDcd) == 0; };
        int32_t counted = 0;
        if (whole) {
          // Naming Hardware explicitly bypasses Pc's own version and runs the base class's loop of
          // steps.
          counted = one_wait ? pc.WaitWholeSteps(c.Steps, 10, ready, lost)
                             : pc.Hardware::WaitWholeSteps(c.Steps, 10, ready, lost);
        } else {
          counted = one_wait ? pc.WaitSteps(c.Steps, 10, ready, lost)
                             : pc.Hardware::WaitSteps(c.Steps, 10, ready, lost);
        }
        const std::string how = std::string(whole ? " (whole steps" : " (steps") +
                                (one_wait ? ", one wait)" : ", step by step)");
        const Ending& expected = whole ? c.Whole : c.Early;
        EXPECT_EQ(counted, expected.Counted) << c.Name << how;
        EXPECT_EQ(pc.Now(), expected.EndsAt) << c.Name << how;
        sleeps[one_wait ? 1 : 0] = clock.Sleeps();
      }
      // One sleep for the silence, and one more for each thing that happens in it.
      EXPECT_LE(sleeps[1], 4) << c.Name;
      if (std::string(c.Name) == "silence") {
        EXPECT_EQ(sleeps[1], 1);
        // The loop sleeps once for each of its 20 steps, where the single wait covers the same 200
        // ms in one sleep.
        EXPECT_EQ(sleeps[0], 20);
      }
    }
  }
}

TEST(PcTest, EventsCloseTogetherAreServedAtTheirOwnMomentsAheadOfTheHostClock) {
  // An interrupt-driven sender at 115200 bit/s: each character's transmitter-empty interrupt
  // sends the next one, 86 806 ns after the last.
  constexpr int kCharacters = 24;
  // Index 0 holds the run without gathering, index 1 the run with it.
  std::vector<uint64_t> sent_at[2];
  // The host's clock when each character was handed to the line.
  std::vector<uint64_t> served_at[2];
  int sleeps[2] = {};
  for (const bool gather : {false, true}) {
    CountingClock clock;
    ScriptedLine line;
    PcOptions options;
    // Divisor 1 is 115200 bit/s and 03h is eight data bits, no parity and one stop bit. With the
    // start bit that makes ten bits a character, and 10 / 115200 s is 86 806 ns, rounded.
    options.UartSettings = LineSettings{1, 0x03};
    // Zero turns gathering off; otherwise events up to 1 ms ahead may be served after the same
    // sleep.
    options.GatherEventsNanoseconds = gather ? kMs : 0;
    Pc pc(clock, options);
    pc.AttachLine(1, &line);
    struct Sender {
      Pc* pc;
      CountingClock* clock;
      std::vector<uint64_t>* served_at;
      int left;
    } sender{&pc, &clock, &served_at[gather ? 1 : 0], kCharacters - 1};
    pc.SetVector(0x0C, Routine{[](void* p) {
                                 auto* s = static_cast<Sender*>(p);
                                 // The register read comes first in the condition on purpose: it
                                 // clears the transmitter-empty request even when nothing is left
                                 // to send, and without it the last interrupt would keep coming
                                 // back.
                                 if (s->pc->InPort(0x3FA) == kIirTransmitEmpty && s->left > 0) {
                                   // This is the host's clock, not the machine's; the gap between
                                   // the two is what the gathered run is measured by.
                                   s->served_at->push_back(s->clock->Now());
                                   s->pc->OutPort(0x3F8, static_cast<uint8_t>(s->left--));
                                 }
                                 s->pc->OutPort(0x20, 0x20);
                               },
                               &sender});
    pc.OutPort(0x3FC, 0x08);
    pc.OutPort(0x21, 0xA8);
    served_at[gather ? 1 : 0].push_back(clock.Now());
    // The first character goes out before the interrupt is enabled. Enabled earlier, the empty
    // transmitter would interrupt at once and the handler would start the sending itself.
    pc.OutPort(0x3F8, 0xFF);
    pc.OutPort(0x3F9, 0x02);
    // The last of the 24 characters starts at 23 * 86 806 ns, about 2 ms, so 5 ms leaves ample
    // room for all of them.
    pc.Wait(5);
    EXPECT_EQ(pc.Now(), 5 * kMs);
    for (const auto& t : line.Transmitted()) sent_at[gather ? 1 : 0].push_back(t.At);
    sleeps[gather ? 1 : 0] = clock.Sleeps();
  }
  ASSERT_EQ(sent_at[0].size(), static_cast<size_t>(kCharacters));
  for (int i = 0; i < kCharacters; ++i) {
    EXPECT_EQ(sent_at[0][static_cast<size_t>(i)], static_cast<uint64_t>(i) * 86'806) << i;
  }
  // Gathering may change when the host does the work, but not the moments the line records.
  EXPECT_EQ(sent_at[1], sent_at[0]);
  EXPECT_EQ(served_at[0], sent_at[0]);
  // Gathered: never after its moment, never more than the gathering time before it.
  ASSERT_EQ(served_at[1].size(), sent_at[1].size());
  for (size_t i = 0; i < sent_at[1].size(); ++i) {
    EXPECT_LE(served_at[1][i], sent_at[1][i]) << i;
    EXPECT_LE(sent_at[1][i] - served_at[1][i], kMs) << i;
  }
  EXPECT_GE(sleeps[0], kCharacters);
  // About 2 ms of sending, gathered up to 1 ms at a time, needs a handful of sleeps instead of one
  // for each character.
  EXPECT_LE(sleeps[1], 4);
}

}  // namespace
}  // namespace kelvor
