// The PC's serial hardware as a program sees it, written once: the 8250/16450 register map and
// bits, the master 8259's ports, where COM1 to COM4 sit and the IRQ each is wired to, the BIOS
// data area's list of COM ports, and the FOSSIL driver's INT 14h interface. The UART driver and
// the FOSSIL access program against it; the emulated PC implements it.
#pragma once

#include <array>
#include <cstdint>

namespace kelvor {

// --- 8250/16450 UART: register offsets from the base port ---
inline constexpr uint8_t kUartData = 0;  // read: RBR, write: THR
inline constexpr uint8_t kUartDll = 0;   // divisor latch, low byte, while DLAB is set
inline constexpr uint8_t kUartIer = 1;
inline constexpr uint8_t kUartDlm = 1;  // divisor latch, high byte, while DLAB is set
inline constexpr uint8_t kUartIir = 2;
inline constexpr uint8_t kUartLcr = 3;
inline constexpr uint8_t kUartMcr = 4;
inline constexpr uint8_t kUartLsr = 5;
inline constexpr uint8_t kUartMsr = 6;
inline constexpr uint8_t kUartScr = 7;

// Interrupt enable register.
inline constexpr uint8_t kIerNone = 0x00;
inline constexpr uint8_t kIerReceived = 0x01;
inline constexpr uint8_t kIerTransmitEmpty = 0x02;
inline constexpr uint8_t kIerLineStatus = 0x04;
inline constexpr uint8_t kIerModemStatus = 0x08;
inline constexpr uint8_t kIerAll = kIerReceived | kIerTransmitEmpty | kIerLineStatus |
                                   kIerModemStatus;

// Interrupt identification register: bit 0 set when nothing is pending, bits 2 and 1 the cause
// of the highest priority pending. Bits 7 to 3 read 0 on an 8250/16450; set on an empty address
// or a 16550 with FIFOs on.
inline constexpr uint8_t kIirNone = 0x01;
inline constexpr uint8_t kIirCause = 0x06;
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirReceived = 0x04;
inline constexpr uint8_t kIirTransmitEmpty = 0x02;
inline constexpr uint8_t kIirModemStatus = 0x00;
inline constexpr uint8_t kIirMustBeClear = 0xF8;

// Line control register. Bits 1 and 0 are the data bits less 5, bit 2 two stop bits, bits 5 to
// 3 the parity.
inline constexpr uint8_t kLcrTwoStopBits = 0x04;
inline constexpr uint8_t kLcrParityOdd = 0x08;
inline constexpr uint8_t kLcrParityEven = 0x18;
inline constexpr uint8_t kLcrParityMark = 0x28;
inline constexpr uint8_t kLcrParitySpace = 0x38;
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDlab = 0x80;

// Modem control register. OUT2 connects the UART's interrupt line to the 8259.
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut1 = 0x04;
inline constexpr uint8_t kMcrOut2 = 0x08;
inline constexpr uint8_t kMcrLoop = 0x10;

// Line status register.
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParityError = 0x04;
inline constexpr uint8_t kLsrFramingError = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrTransmitEmpty = 0x20;  // THRE
inline constexpr uint8_t kLsrShiftEmpty = 0x40;     // TEMT
inline constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;

// Modem status register: the lines as they stand, and which changed since it was last read.
inline constexpr uint8_t kMsrDeltaCts = 0x01;
inline constexpr uint8_t kMsrDeltaDsr = 0x02;
inline constexpr uint8_t kMsrTrailingRi = 0x04;
inline constexpr uint8_t kMsrDeltaDcd = 0x08;
inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDsr = 0x20;
inline constexpr uint8_t kMsrRi = 0x40;
inline constexpr uint8_t kMsrDcd = 0x80;
inline constexpr uint8_t kMsrDeltas = 0x0F;

// The UART's clock over 16: the divisor latch for a rate is this divided by the rate, so it is
// also the highest rate a UART runs at.
inline constexpr int32_t kBaudRateAtDivisorOne = 115200;

// --- Master 8259 ---
inline constexpr uint16_t kPicCommandPort = 0x20;
inline constexpr uint16_t kPicDataPort = 0x21;  // the mask register
inline constexpr uint8_t kPicNonSpecificEoi = 0x20;
// IRQ n raises interrupt vector kFirstIrqVector + n.
inline constexpr uint8_t kFirstIrqVector = 0x08;

// --- COM1 to COM4 ---
inline constexpr int kComPositions = 4;
// Where each sits on a PC and the IRQ its interrupt line is wired to.
inline constexpr std::array<uint16_t, kComPositions> kComBasePorts{0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<uint8_t, kComPositions> kComIrqs{4, 3, 4, 3};

// --- BIOS data area ---
inline constexpr uint16_t kBiosDataStart = 0x400;
// The base ports of the COM ports the BIOS found: a word each for COM1 to COM4, 0 for none.
inline constexpr uint16_t kBiosComList = 0x400;

// --- FOSSIL driver, software interrupt 14h: AH function, AL argument, DX port (0 for COM1) ---
inline constexpr uint8_t kFossilSetParameters = 0x00;
inline constexpr uint8_t kFossilSendWaiting = 0x01;
inline constexpr uint8_t kFossilReceiveWaiting = 0x02;
inline constexpr uint8_t kFossilStatus = 0x03;
inline constexpr uint8_t kFossilInitialise = 0x04;  // AX 1954h back, BL the highest function
inline constexpr uint8_t kFossilRelease = 0x05;
inline constexpr uint8_t kFossilSetDtr = 0x06;
inline constexpr uint8_t kFossilFinishSending = 0x08;
inline constexpr uint8_t kFossilPurgeOutput = 0x09;
inline constexpr uint8_t kFossilPurgeInput = 0x0A;
inline constexpr uint8_t kFossilSendNoWait = 0x0B;
inline constexpr uint8_t kFossilPeek = 0x0C;

inline constexpr uint16_t kFossilSignature = 0x1954;

// The parameter byte of function 00h: bits 7 to 5 a rate code, the rate of each below; bits 4 to
// 0 the parity, stop bits and data bits as the UART's line control register lays them out.
inline constexpr std::array<int32_t, 8> kFossilRateOfCode{19200, 38400, 300,  600,
                                                          1200,  2400,  4800, 9600};
inline constexpr uint8_t kFossilRateCodeShift = 5;
inline constexpr uint8_t kFossilParameterFraming = 0x1F;

// The status word (AX) of functions 00h, 01h and 03h.
inline constexpr uint16_t kFossilReceiveReady = 0x0100;     // AH bit 0: a byte is waiting
inline constexpr uint16_t kFossilOverrun = 0x0200;          // AH bit 1: input was lost
inline constexpr uint16_t kFossilTransmitRoom = 0x2000;     // AH bit 5: room for another byte
inline constexpr uint16_t kFossilTransmitEmpty = 0x4000;    // AH bit 6: everything has left
inline constexpr uint16_t kFossilStatusAlwaysSet = 0x0008;  // AL bit 3
inline constexpr uint16_t kFossilCarrier = 0x0080;          // AL bit 7: DCD

}  // namespace kelvor
