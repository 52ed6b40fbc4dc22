// The not-yet-built FOSSIL back end: every call answers as if no FOSSIL driver were resident, so
// that the program links; the FOSSIL access proper replaces this file.
#include "seriallink/fossil/fossil_access.h"

namespace kelvor {

FossilAccess::FossilAccess(Hardware& hardware, Console& console)
    : hardware_(hardware), console_(console) {}

bool FossilAccess::FossilInit(PortNumber) {
  return false;
}
void FossilAccess::FossilSetParams(PortNumber, int32_t, char, uint8_t, uint8_t) {}
void FossilAccess::FossilPutByte(PortNumber, uint8_t) {}
uint8_t FossilAccess::FossilGetByte(PortNumber) {
  return 0;
}
bool FossilAccess::FossilByteReady(PortNumber) {
  return false;
}
bool FossilAccess::FossilCarrier(PortNumber) {
  return false;
}
void FossilAccess::FossilDeinit(PortNumber) {}
void FossilAccess::FossilPurgeOutput(PortNumber) {}
void FossilAccess::FossilPurgeInput(PortNumber) {}

}  // namespace kelvor
