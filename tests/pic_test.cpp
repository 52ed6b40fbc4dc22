// The master 8259: masking, priority, in-service state and end of interrupt, alone and as the
// PC delivers interrupts from its UARTs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/pc/pc.h"
#include "machine/pc/pic_8259.h"
#include "machine/sim/manual_clock.h"

namespace kelvor {
namespace {

TEST(PicTest, PendingIrqHonoursMaskPriorityAndInService) {
  struct Case {
    const char* Name;
    uint8_t Mask;
    std::vector<int> InService;
    uint8_t Requests;
    int Expected;
  };
  const Case cases[] = {
      {"nothing requested", 0x00, {}, 0x00, -1},
      {"one request", 0x00, {}, 0x10, 4},
      {"masked request", 0x10, {}, 0x10, -1},
      {"lowest number wins", 0x00, {}, 0x18, 3},
      {"masked winner leaves the other", 0x08, {}, 0x18, 4},
      {"higher priority over one in service", 0x00, {4}, 0x08, 3},
      {"never the same line again", 0x00, {4}, 0x10, -1},
      {"never a lower priority", 0x00, {3}, 0x10, -1},
      {"lower than in service, higher waiting", 0x00, {4}, 0x30, -1},
      {"masked lines still block below in service", 0xFF, {3}, 0x08, -1},
  };
  for (const Case& c : cases) {
    Pic8259 pic(c.Mask);
    for (const int irq : c.InService) pic.Acknowledge(irq);
    EXPECT_EQ(pic.PendingIrq(c.Requests), c.Expected) << c.Name;
  }
}

TEST(PicTest, EndOfInterruptClearsTheHighestPriorityInService) {
  Pic8259 pic(0x00);
  pic.Acknowledge(4);
  pic.Acknowledge(3);
  EXPECT_EQ(pic.InService(), 0x18);
  pic.Write(0, kPicNonSpecificEoi);
  EXPECT_EQ(pic.InService(), 0x10);
  pic.Write(0, kPicNonSpecificEoi);
  EXPECT_EQ(pic.InService(), 0x00);
  pic.Write(0, kPicNonSpecificEoi);
  EXPECT_EQ(pic.InService(), 0x00);
  pic.Acknowledge(3);
  pic.Acknowledge(4);
  pic.Write(0, 0x64);  // specific end of interrupt for IRQ 4
  EXPECT_EQ(pic.InService(), 0x08);
}

TEST(PicTest, PortsReadMaskAndTheRegisterOcw3Selects) {
  Pic8259 pic(0xB8);
  EXPECT_EQ(pic.Read(1, 0), 0xB8);
  pic.Write(1, 0xA8);
  EXPECT_EQ(pic.Read(1, 0), 0xA8);
  pic.Acknowledge(4);
  EXPECT_EQ(pic.Read(0, 0x18), 0x18) << "IRR by default";
  pic.Write(0, 0x0B);
  EXPECT_EQ(pic.Read(0, 0x18), 0x10) << "ISR after OCW3 0Bh";
  pic.Write(0, 0x0A);
  EXPECT_EQ(pic.Read(0, 0x18), 0x18) << "IRR after OCW3 0Ah";
}

// Two UARTs: COM1 on IRQ 4 and COM2 on IRQ 3, whose handlers log what happens and can raise the
// other UART's interrupt from inside, the way a nested interrupt arises.
class Nesting {
 public:
  Nesting() : pc_(clock_) {
    pc_.SetVector(0x0C, Routine{&Nesting::Irq4, this});
    pc_.SetVector(0x0B, Routine{&Nesting::Irq3, this});
    pc_.OutPort(0x3FC, 0x08);
    pc_.OutPort(0x2FC, 0x08);
    pc_.OutPort(0x21, 0xA0);  // IRQ 3 and 4 unmasked
  }

  // Raises the transmitter-empty interrupt of the UART at `base`.
  void Raise(uint16_t base) {
    pc_.OutPort(static_cast<uint16_t>(base + 1), 0x00);
    pc_.OutPort(static_cast<uint16_t>(base + 1), 0x02);
  }

  Pc& pc() { return pc_; }
  std::string log;
  // What the IRQ 4 / IRQ 3 handler raises once interrupts are enabled inside it.
  uint16_t raise_in_4 = 0;
  uint16_t raise_in_3 = 0;
  // A handler that leaves its condition standing until after its end of interrupt.
  bool clear_after_eoi = false;

 private:
  static void Irq4(void* self) { static_cast<Nesting*>(self)->Serve("4", 0x3F8); }
  static void Irq3(void* self) { static_cast<Nesting*>(self)->Serve("3", 0x2F8); }

  void Serve(const char* name, uint16_t base) {
    log += std::string(name) + "(";
    if (pc_.InterruptsEnabled()) log += "IF!";
    pc_.EnableInterrupts();
    const uint16_t raise = base == 0x3F8 ? raise_in_4 : raise_in_3;
    if (raise != 0) {
      if (base == 0x3F8)
        raise_in_4 = 0;
      else
        raise_in_3 = 0;
      Raise(raise);
    }
    if (!clear_after_eoi) pc_.InPort(static_cast<uint16_t>(base + 2));
    log += "eoi";
    const bool clear_late = clear_after_eoi;
    clear_after_eoi = false;
    pc_.OutPort(0x20, 0x20);
    if (clear_late) pc_.InPort(static_cast<uint16_t>(base + 2));
    log += ")";
  }

  sim::ManualClock clock_;
  Pc pc_;
};

TEST(PicTest, Irq3NestsInsideTheServiceOfIrq4) {
  Nesting n;
  n.raise_in_4 = 0x2F8;
  n.Raise(0x3F8);
  EXPECT_EQ(n.log, "4(3(eoi)eoi)");
  EXPECT_TRUE(n.pc().InterruptsEnabled());
  EXPECT_EQ(n.pc().Pic().InService(), 0);
}

TEST(PicTest, Irq4WaitsForTheEndOfInterruptOfIrq3) {
  Nesting n;
  n.raise_in_3 = 0x3F8;
  n.Raise(0x2F8);
  EXPECT_EQ(n.log, "3(eoi4(eoi))");
  EXPECT_EQ(n.pc().Pic().InService(), 0);
}

TEST(PicTest, LineIsServedAgainOnlyAfterItsEndOfInterrupt) {
  Nesting n;
  n.clear_after_eoi = true;
  n.Raise(0x3F8);
  // Still requesting at its end of interrupt, the line comes again at once, and only then.
  EXPECT_EQ(n.log, "4(eoi4(eoi))");
}

TEST(PicTest, MaskedOrDisabledRequestWaitsUntilAllowed) {
  Nesting n;
  n.pc().OutPort(0x21, 0xB8);
  n.Raise(0x3F8);
  EXPECT_EQ(n.log, "");
  n.pc().DisableInterrupts();
  n.pc().OutPort(0x21, 0xA8);
  EXPECT_EQ(n.log, "") << "delivered with interrupts disabled";
  n.pc().EnableInterrupts();
  EXPECT_EQ(n.log, "4(eoi)");
}

TEST(PicTest, UnclaimedHardwareInterruptIsMaskedAndEnded) {
  sim::ManualClock clock;
  Pc pc(clock);
  pc.OutPort(0x3FC, 0x08);
  pc.OutPort(0x21, 0xA8);
  pc.OutPort(0x3F9, 0x02);
  EXPECT_EQ(pc.InPort(0x21), 0xB8);
  EXPECT_EQ(pc.Pic().InService(), 0);
  EXPECT_TRUE(pc.InterruptsEnabled());
}

}  // namespace
}  // namespace kelvor
