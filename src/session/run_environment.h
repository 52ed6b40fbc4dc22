// What the run's surroundings decide beside its arguments, as one record from the host (or a
// test, or the simulation) to start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {

// What the run's surroundings decide beside its arguments: the host reads them from its options
// and environment, a test or the simulation sets them. Start-up puts them into SessionSettings.
struct RunEnvironment {
  // Every port operation goes through the FOSSIL access (KELVOR_FOSSIL=1 on the host); no option
  // of the program's own asks for it.
  bool UseFossil = false;
  // The host file to which a line per file is appended (DSZLOG on the host); empty for none.
  std::string DszLog;
  // Host files of the run's own beside these (the trace), by a path that reaches them; a
  // received file never takes the place of one.
  std::vector<std::string> OwnHostFiles;
  // Announced names are kept as sent (--keep-names on the host).
  bool KeepNames = false;
  // What is said beside the console: 0 quiet (-q), 1 normal, 2 verbose (-v).
  int8_t Verbosity = 1;
  // Which COM ports' lines leave bytes at their rate (SessionSettings::PacedLine), COM1 first.
  std::array<bool, 4> PacedPorts = {true, true, true, true};
};

}  // namespace kelvor
