// The run's settings, written only during start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

// COM1 to COM4 are 1 to 4.
using PortNumber = int16_t;

inline constexpr int kMaxFileListEntries = 40;
inline constexpr std::size_t kMaxFileListEntryLength = 80;

struct SessionSettings {
  PortNumber Port = 0;
  int32_t BaudRate = 0;
  int16_t BlockSize = 0;
  bool ReceiveMode = true;
  bool BatchMode = false;
  bool OpusMode = false;
  bool OverwriteExisting = false;
  bool CarrierCheck = true;
  bool UseFossil = false;
  // /T: end a reply once it is a code the exchange waits for and the line has gone quiet, and skip
  // the waits that only pad time. The bytes sent and the rules for accepting them stay the same.
  bool Turbo = false;
  std::array<std::string, kMaxFileListEntries> FileList{};  // entries 1..40 at indices 0..39
  int16_t FileCount = 0;
  std::string StartDirectory;
  // The host file that gets a line per file sent or received, for bulletin-board software (the
  // DSZLOG environment variable); empty for none. Set by start-up from the run's surroundings.
  std::string DszLog;
  // The run's other host files of its own (RunEnvironment::OwnHostFiles).
  std::vector<std::string> OwnHostFiles;
  // Announced names are kept as sent, in their own letter case, rather than shaped to 8.3 in
  // capitals (--keep-names on the host). Set by start-up from the run's surroundings.
  bool KeepNames = false;
  // What the run says beside the console on the reason channel: 0 only why something failed
  // (-q), 1 also a line at the start and the end of each file, 2 also each retry and its cause
  // (-v). Set by start-up from the run's surroundings.
  int8_t Verbosity = 1;
  // The line leaves each byte at the rate (a serial device, a cable) rather than at once (TCP,
  // the standard streams): what the estimates beside the console count with. Set by start-up for
  // the port the run uses.
  bool PacedLine = true;
};

}  // namespace kelvor
