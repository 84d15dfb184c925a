// Framing and answer classification of bootloader command lines: pure functions, no I/O.
//
// A command line is the command letter, its payload, "." and a four-digit upper-case hex
// checksum, and a carriage return: "g.0095\r", "X1000.0147\r".
#pragma once

#include <cstddef>
#include <cstdint>

// The checksum of a line's letter and payload: 46 (the code of ".") plus every byte's value,
// modulo 65 535 (so a sum of 65 535 gives 0 and one of 65 536 gives 1).
uint16_t BSLChecksum(const char* text, size_t length);

// Frames `command` followed by `count` values, each as four upper-case hex digits ("%04X") or,
// with `fiveDigit`, five ("%05X"). Writes the terminated line into `out` (`capacity` bytes).
// Returns the line length without the terminator, or kBslOutOfRange when a value does not fit
// its digits or the line does not fit `out`, kBslMissingArgument when `values` is null with a
// count above 0.
int BSLFrameValues(char command, const uint32_t* values, uint32_t count, bool fiveDigit, char* out,
                   size_t capacity);

// Frames `command` followed by `length` bytes of `data` as they are (null `data` only with
// length 0). Same results as BSLFrameValues.
int BSLFrameData(char command, const char* data, uint32_t length, char* out, size_t capacity);

// The two command forms classify answers differently.
enum class BslAnswerForm { kValues, kData };

// Judges the answer of `length` bytes to a command. `serialCode` is the failure code of the
// exchange's serial steps (0 when every step succeeded). Returns `length` when the answer
// accepts the command, kBslRefused for a refusal, else `serialCode` when it is negative, else
// kBslRefused.
int BSLClassifyAnswer(BslAnswerForm form, const char* answer, size_t length, int serialCode);

// The bootloader version in an answer to "g" ("+3+\r", NUL bytes before it skipped). Returns the
// version (>= 1); kBslDeviceError for a version below 1 ("+0+", "+-40+"); 0 when the answer
// names no version at all.
int BSLParseVersion(const char* answer, size_t length);
