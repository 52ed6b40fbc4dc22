// What a fault puts back before the process dies of it. A run that goes wrong in itself (a
// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS or an abort) cannot unwind to the platform's
// clean-up; its fault handler, which may make async-signal-safe calls only, puts back from this
// table what the line's endpoints changed: a terminal's settings and a descriptor's file status
// flags (O_NONBLOCK on standard streams shared with the shell). Each endpoint keeps its entry
// while it holds the change and forgets it once it has put the change back itself.
#pragma once

#include <termios.h>

namespace kelvor {

class FaultRestore {
 public:
  // Nothing kept yet.
  FaultRestore() = default;
  // Forgets the entry.
  ~FaultRestore();
  FaultRestore(const FaultRestore&) = delete;
  FaultRestore& operator=(const FaultRestore&) = delete;

  // Keeps `settings` to put back on terminal `fd` at a fault, replacing what was kept before.
  void KeepSettings(int fd, const termios& settings);
  // Keeps `flags` (F_GETFL's) to put back on `fd` at a fault.
  void KeepFlags(int fd, int flags);
  // The change is put back: nothing is kept any longer.
  void Forget();

  // From a fault handler: puts back every entry kept, latest first. Async-signal-safe.
  static void RestoreAll();

 private:
  // The table's entry in use, or -1.
  int slot_ = -1;
  void Take();
};

}  // namespace kelvor
