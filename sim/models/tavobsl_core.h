// The resident TavoBSL bootloader of a simulated device, with the device's flash.
//
// A device model that simulates an instrument embeds one TavoBslCore. While its application
// runs, the model answers its own console; when the application is told "boot DEJV" the model
// calls EnterBootloader() and from then on passes every byte from the host to Receive() for as
// long as InBootloader() is true (Dispatch() does this routing). The core leaves the bootloader by
// itself when the vector table is written ("V", the device restarts into the new application) or
// when a programmed reset happens; a restart with an image whose identity block does not check out
// stays in the bootloader, waiting for a host.
//
// Bootloader protocol, device side:
//   waiting for a host:  carriage return -> "$\r"; "P" -> "#" (connected); anything else ignored
//   connected:           carriage return alone -> "?\r"; command lines
//                        LETTER PAYLOAD "." XXXX "\r" with the checksum XXXX = (46 + the sum of
//                        LETTER and PAYLOAD bytes) mod 65535, four upper-case hex digits:
//                        "g" -> "+N+\r"; "X" ADDR erases a segment; "@" ADDR sets the write
//                        address; "W" HEX writes at the write address and advances it;
//                        "V" 16 words writes 0xFFE0..0xFFFF, answers "+" and restarts.
//                        Accepted commands answer "+\r"; a bad checksum, a malformed payload or
//                        an address outside the writable flash "-\r"; an unknown letter "?\r".
//   Bytes sent at another rate than the bootloader's are noise: they are dropped unheard.
//
// Flash: erased bytes are 0xFF. Main flash has 512-byte segments; the INFO segments follow the
// kind's map. 0xFA00..0xFDFF (the bootloader itself) is never erased or written, and the vector
// table 0xFFE0..0xFFFF changes only through "V". Writing programs flash as the hardware does: a
// cell can only lose bits (it becomes old AND new), so writing over cells that were not erased
// leaves a corrupt image, which the identity check at the next restart then rejects. Such
// writes are also counted (OverwrittenBytes). The exception is the top segment 0xFE00..0xFFFF,
// which holds the vector table: the bootloader rewrites it whole (copy, erase, write back), so
// writes there and "V" replace its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/model.h"

namespace sim {

// The few memory-map numbers the bootloader needs for one device kind.
struct BslMemoryMap {
  uint32_t flashStart = 0x1100;  // first main flash byte
  uint32_t flashEnd = 0xF9FF;    // end of main flash as the kind's table gives it (exclusive)
  bool extendedMemory = false;   // five-digit addresses, flash above 0xFFFF
  uint32_t infoStart = 0x1000;
  uint32_t infoSegments = 2;
  uint32_t infoSegmentSize = 128;
  uint32_t bslBaud = 9600;  // the rate the bootloader listens and answers at
};

// The map of kind 0..21 as the updater uses it (kinds 10, 14 with their own values); kind 0's
// map for anything else.
BslMemoryMap BslMemoryMapForKind(int kind);

// Hardware faults of the bootloader side, as a failing device shows them: a flash controller
// that refuses to erase (the segment's "X" is answered "-"), a vector write that is refused, and
// a line that goes dead in the middle of an upload (the cable is pulled: from then on the device
// hears nothing and says nothing, until the faults are replaced, i.e. the cable is back).
struct BslFaults {
  bool refuseInfoErase = false;   // every INFO segment erase is refused
  bool refuseFlashErase = false;  // every main flash segment erase is refused
  bool refuseVectors = false;     // "V" is refused
  uint32_t deadAfterWrites = 0;   // the line goes dead after this many "W" commands (0: never)
};

// Parses "erase-info", "erase-flash", "vectors", "dead-after=N", several joined by ','.
// False (faults untouched) with `error` set on an unknown or malformed item.
bool ParseBslFaults(std::string_view spec, BslFaults& faults, std::string& error);

class TavoBslCore {
 public:
  static constexpr uint32_t kSegmentSize = 512;
  static constexpr uint32_t kProtectedStart = 0xFA00;  // bootloader code, never erased
  static constexpr uint32_t kProtectedEnd = 0xFE00;    // end of the bootloader code
  static constexpr uint32_t kVectorSegment = 0xFE00;   // top segment, rewritten whole
  static constexpr uint32_t kVectorStart = 0xFFE0;     // written only by "V"
  static constexpr uint32_t kVectorEnd = 0x10000;
  static constexpr size_t kMaxLine = 600;  // longer lines are refused whole

  explicit TavoBslCore(const BslMemoryMap& map, int bslVersion = 3);

  const BslMemoryMap& map() const { return map_; }

  // --- What runs --------------------------------------------------------------------------
  bool InBootloader() const { return inBootloader_; }
  bool Connected() const { return inBootloader_ && connected_; }
  // The application hands over: the bootloader starts, waiting for a host.
  void EnterBootloader();
  // A power-on or watchdog reset: answers in flight are lost; the application runs when the
  // flash holds a consistent image (ImageValid), otherwise the bootloader waits for a host.
  void Reset(Line& line);
  // Counts of restarts into the application and into the bootloader (for checks).
  uint32_t Restarts() const { return restarts_; }

  // --- Bootloader -------------------------------------------------------------------------
  // Bytes from the host while InBootloader(); `baud` is the rate they were sent at.
  void Receive(std::string_view bytes, uint32_t baud, Line& line);
  // Bytes from the host to a device that also runs an application: each byte goes to the
  // application's `consoleByte(c)` while the application runs, and once a byte has started the
  // bootloader the rest go to Receive.
  template <typename ConsoleByte>
  void Dispatch(std::string_view bytes, uint32_t baud, Line& line, ConsoleByte&& consoleByte) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (inBootloader_) {
        Receive(bytes.substr(i), baud, line);
        return;
      }
      consoleByte(bytes[i]);
    }
  }
  // After `count` further "W" commands the device resets instead of answering the last one
  // (0: never). Used once: the reset clears it.
  void ResetAfterWrites(uint32_t count) { resetAfterWrites_ = count; }
  // Replaces the hardware faults; a dead line comes back to life (the count starts again).
  void SetFaults(const BslFaults& faults);
  // The same from a fault list (ParseBslFaults); a malformed list leaves no faults (tavosim
  // refuses it at start).
  void SetFaults(std::string_view spec);
  // True while the line is dead (a "dead-after" fault has struck).
  bool LineDead() const { return lineDead_; }
  // Every complete command line heard in the connected state, without its carriage return.
  const std::vector<std::string>& Commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }

  // --- Flash ------------------------------------------------------------------------------
  // Size of the address space (0x10000, or up to 0x40000 with extended memory).
  uint32_t FlashSize() const { return static_cast<uint32_t>(flash_.size()); }
  uint8_t ReadByte(uint32_t address) const;
  const std::vector<uint8_t>& Flash() const { return flash_; }
  // Writes bytes directly, as a programmer at the factory would (no range rules). False when
  // the range leaves the address space.
  bool Program(uint32_t address, const uint8_t* bytes, size_t count);
  void EraseAll();
  uint64_t OverwrittenBytes() const { return overwritten_; }
  // True when the flash holds an identity block whose checksum matches the application area.
  bool ImageValid() const;
  // Kind word and version ("7QA", 400) of the identity block in flash; false when there is
  // none or it does not check out.
  bool Identity(std::string& word, uint32_t& version) const;

  // --- State file -------------------------------------------------------------------------
  // Text file: a header (what runs), then the non-erased flash as TI-TXT ("@ADDR" lines and
  // 16 bytes a line, ending with "q"). Save returns false when the file cannot be written;
  // Load returns false (state untouched) when it cannot be read or is malformed.
  // Save never replaces a file that is not a state file (false).
  bool Save(const std::string& path) const;
  bool Load(const std::string& path);
  // Whether `path` can serve as a state file: an existing state file, or a new file in a folder
  // that can be written. False with `error` set otherwise.
  static bool CheckStatePath(const std::string& path, std::string& error);

 private:
  void HandleLine(std::string_view text, Line& line);
  bool ParseAddress(std::string_view digits, uint32_t& address) const;
  bool Writable(uint32_t address, size_t count) const;
  bool EraseSegment(uint32_t address);
  bool RefusesErase(uint32_t address) const;
  void WriteVectors(std::string_view payload);
  uint32_t MainTop() const;
  uint64_t InfoEnd() const;  // the address after the last INFO segment
  // The device starts again: into the application when the flash holds a consistent image,
  // otherwise into the bootloader.
  void Restart();
  // Back to waiting for a host, with an empty line buffer.
  void Disconnect();

  BslMemoryMap map_;
  int bslVersion_;
  std::vector<uint8_t> flash_;
  bool inBootloader_ = false;
  bool connected_ = false;
  std::string lineBuffer_;
  bool lineOverflow_ = false;
  uint32_t writeAddress_ = 0;
  uint32_t resetAfterWrites_ = 0;
  BslFaults faults_;
  uint32_t writesSeen_ = 0;  // "W" commands since the faults were set
  bool lineDead_ = false;
  uint32_t restarts_ = 0;
  uint64_t overwritten_ = 0;
  std::vector<std::string> commands_;
};

}  // namespace sim
