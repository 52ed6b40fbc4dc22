#include "machine/host/fault_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <stdexcept>

namespace kelvor {

namespace {

// A serial device (its settings), and the two standard streams of a stdio line or an adopted
// terminal (their flags): a run holds few at once.
constexpr int kSlots = 8;

struct Entry {
  // 0: free; otherwise the descriptor plus one (so that the table starts free without a
  // constructor, and descriptor 0 is one like any other).
  volatile sig_atomic_t FdPlusOne;
  // When it is reached, in the order kept; the latest is put back first.
  volatile sig_atomic_t Order;
  bool HasSettings;
  termios Settings;
  bool HasFlags;
  int Flags;
};

// Mutable global state, as a signal handler needs it: a fault handler has no other way to reach
// what the endpoints changed. Written only outside the handler, each entry whole before it is
// marked in use.
Entry g_entries[kSlots];
sig_atomic_t g_next_order = 0;

}  // namespace

FaultRestore::~FaultRestore() {
  Forget();
}

void FaultRestore::Take() {
  if (slot_ >= 0) return;
  for (int i = 0; i < kSlots; ++i) {
    if (g_entries[i].FdPlusOne == 0 && g_entries[i].Order == 0) {
      slot_ = i;
      // Reserved: not put back until a descriptor is marked.
      g_entries[i].Order = ++g_next_order;
      return;
    }
  }
  throw std::logic_error("too many changes kept for a fault");
}

namespace {

// Fills a taken entry for `fd` with `fill` and only then marks it in use, so that a fault handler
// that runs in between finds it either unused or whole.
template <typename Fill>
void Publish(Entry& entry, int fd, Fill fill) {
  entry.FdPlusOne = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fill(entry);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  entry.FdPlusOne = fd + 1;
}

}  // namespace

void FaultRestore::KeepSettings(int fd, const termios& settings) {
  Take();
  Publish(g_entries[slot_], fd, [&settings](Entry& entry) {
    entry.Settings = settings;
    entry.HasSettings = true;
  });
}

void FaultRestore::KeepFlags(int fd, int flags) {
  Take();
  Publish(g_entries[slot_], fd, [flags](Entry& entry) {
    entry.Flags = flags;
    entry.HasFlags = true;
  });
}

void FaultRestore::Forget() {
  if (slot_ < 0) return;
  Entry& entry = g_entries[slot_];
  entry.FdPlusOne = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  entry.HasSettings = false;
  entry.HasFlags = false;
  entry.Order = 0;
  slot_ = -1;
}

void FaultRestore::RestoreAll() {
  // Latest first: a terminal taken over after its streams' flags were changed is given back
  // before them, as the endpoints' own releases do.
  sig_atomic_t after = g_next_order + 1;
  for (;;) {
    int latest = -1;
    for (int i = 0; i < kSlots; ++i) {
      const Entry& entry = g_entries[i];
      if (entry.FdPlusOne == 0 || entry.Order >= after) continue;
      if (latest < 0 || entry.Order > g_entries[latest].Order) latest = i;
    }
    if (latest < 0) return;
    const Entry& entry = g_entries[latest];
    after = entry.Order;
    const int fd = entry.FdPlusOne - 1;
    if (entry.HasSettings) ::tcsetattr(fd, TCSANOW, &entry.Settings);
    if (entry.HasFlags) ::fcntl(fd, F_SETFL, entry.Flags);
  }
}

}  // namespace kelvor
