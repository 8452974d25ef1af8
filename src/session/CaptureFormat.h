#pragma once
// The capture file's vocabulary, shared by the writer and the reader: the
// pcapng block and option codes we use, the interfaces of a Zelvik capture,
// and the record an event interface's packet carries. docs/capture-format.md
// describes the whole file.

#include "session/SessionEvent.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pcapng {

constexpr uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t kInterfaceBlock = 0x00000001;
constexpr uint32_t kEnhancedPacketBlock = 0x00000006;
// Read, never written: older and simpler writers' packets.
constexpr uint32_t kObsoletePacketBlock = 0x00000002;
constexpr uint32_t kSimplePacketBlock = 0x00000003;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;

// Options. Codes are per block type; 0 and 1 are common to all.
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;
constexpr uint16_t kIfTsResol = 9;
constexpr uint16_t kIfTsOffset = 14;
constexpr uint16_t kEpbFlags = 2;  // also the obsolete packet block's pack_flags

// epb_flags bits 0-1.
constexpr uint32_t kDirectionMask = 0x3;
constexpr uint32_t kInbound = 1;
constexpr uint32_t kOutbound = 2;

// LINKTYPE_USER0: a port's raw serial bytes; LINKTYPE_USER1: its events.
constexpr uint16_t kLinkData = 147;
constexpr uint16_t kLinkEvents = 148;

// No block of ours comes near this; the reader takes a longer length for a
// damaged one, not for a block cut short by the file's end.
constexpr uint32_t kMaxBlockLength = 16u << 20;
// The writer splits a longer payload over several packets.
constexpr size_t kMaxPayload = 1u << 20;
// Interfaces one section may describe before the reader takes the file for
// damaged: ours has four, and each costs the reader memory.
constexpr size_t kMaxInterfaces = 65536;

}  // namespace pcapng

// Interface numbers of a capture we write: data of A and B, then events of A and B.
constexpr uint32_t CaptureDataInterface(uint8_t port) { return port; }
constexpr uint32_t CaptureEventInterface(uint8_t port) { return 2u + port; }

// An event interface's packet: byte 0 the kind, bytes 1-4 Value and 5-6
// ComNumber (little-endian), then the text.
constexpr size_t kEventRecordHead = 7;
std::string EncodeEventRecord(const TSessionEvent& event);
// Fills Kind, Value, ComNumber and Bytes. False for a record shorter than
// its head or of a kind this version does not know.
bool DecodeEventRecord(const uint8_t* data, size_t size, TSessionEvent& event);

// The readable line an event's packet carries as its comment
// ("CTS=1 DSR=0 RING=0 RLSD=1", "otwarty: /dev/ttyUSB0 115200 8N1",
// "ustawienia: 19200 8E1, przepływ: RTS/CTS").
std::string EventComment(const TSessionEvent& event);

// "A: COM3" (data) or "A: COM3 events"; "A" alone while the number is unknown (0).
std::string CaptureInterfaceName(uint8_t port, uint16_t comNumber, bool events);
