// The 8250/16450 register map and the master 8259 ports, as the driver and the port access layer
// program them.
#pragma once

#include <cstdint>

namespace kelvor::uart_registers {

// Offsets from the UART's base port.
inline constexpr uint16_t kRbr = 0;  // read: received byte; write: THR
inline constexpr uint16_t kThr = 0;
inline constexpr uint16_t kDll = 0;  // while DLAB is set
inline constexpr uint16_t kIer = 1;
inline constexpr uint16_t kDlm = 1;  // while DLAB is set
inline constexpr uint16_t kIir = 2;
inline constexpr uint16_t kLcr = 3;
inline constexpr uint16_t kMcr = 4;
inline constexpr uint16_t kLsr = 5;
inline constexpr uint16_t kMsr = 6;

// IIR values the service routine acts on; anything else means nothing is pending.
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirReceivedData = 0x04;
inline constexpr uint8_t kIirTransmitterEmpty = 0x02;
inline constexpr uint8_t kIirModemStatus = 0x00;
// Bits that read 0 on an 8250/16450; set on an empty address or a 16550 with FIFOs on.
inline constexpr uint8_t kIirMustBeClear = 0xF8;

inline constexpr uint8_t kIerAllOff = 0x00;
inline constexpr uint8_t kIerAllOn = 0x0F;

inline constexpr uint8_t kLcrDlab = 0x80;
inline constexpr uint8_t kLcrTwoStopBits = 0x04;

inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
// DTR, RTS, OUT1 and OUT2; OUT2 connects the UART's interrupt line to the 8259.
inline constexpr uint8_t kMcrOpen = 0x0F;

inline constexpr uint8_t kLsrFramingError = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;

inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDsr = 0x20;
inline constexpr uint8_t kMsrDcd = 0x80;

// Master 8259.
inline constexpr uint16_t kPicCommand = 0x20;
inline constexpr uint16_t kPicMask = 0x21;
inline constexpr uint8_t kPicEndOfInterrupt = 0x20;

// The UART clock over 16: the divisor for a rate is this divided by the rate.
inline constexpr int32_t kBaudRateAtDivisorOne = 115200;

}  // namespace kelvor::uart_registers
