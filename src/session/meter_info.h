// A meter's settings: the mask-driven reads and writes of the meter block (each setting one
// "get -WORD" / "set -WORD VALUE" console command) and the two numbered record sets (equation
// records and Base64 user records).
//
// Every operation takes the session first and returns an int: 1 on success, 0 where it had
// nothing to do, a negative code on failure. Log lines carry the tag "Tavo_protocol" at LOG_INFO.
#pragma once

#include <cstdint>
#include <string>

#include "session/session.h"

// Bits of MeterBlock::infoMask: one per setting (or group of settings read together).
inline constexpr uint32_t kInfoName = 0x1;        // "-i", text 8
inline constexpr uint32_t kInfoSn = 0x2;          // "-sn", text 15
inline constexpr uint32_t kInfoFromFile = 0x4;    // marker: the block was read from a file
inline constexpr uint32_t kInfoLang = 0x8;        // "-lang", number
inline constexpr uint32_t kInfoContr = 0x10;      // "-contr", number
inline constexpr uint32_t kInfoFvals = 0x20;      // "-fvals", text 128
inline constexpr uint32_t kInfoUvals = 0x40;      // "-uvals" ("-pvuser" on kind 15), text 128
inline constexpr uint32_t kInfoUnits = 0x80;      // "-units", number
inline constexpr uint32_t kInfoAdc = 0x100;       // "-adc", text 16
inline constexpr uint32_t kInfoInterval = 0x200;  // "-int", number; read only
inline constexpr uint32_t kInfoAdccal = 0x400;    // "-adccal", text 63
inline constexpr uint32_t kInfoConfig = 0x800;    // "-config", text 64
inline constexpr uint32_t kInfoWtOffset = 0x1000;
inline constexpr uint32_t kInfoP1Offset = 0x2000;
inline constexpr uint32_t kInfoAutoSec = 0x4000;  // "-auto"
inline constexpr uint32_t kInfoCal7A = 0x8000;    // kind 21: "-cal7" and "-calA"
inline constexpr uint32_t kInfoWtFactory = 0x20000;
inline constexpr uint32_t kInfoAdc15 = 0x40000;
inline constexpr uint32_t kInfoAdc30 = 0x80000;
inline constexpr uint32_t kInfoSample = 0x100000;
inline constexpr uint32_t kInfoCalList = 0x200000;    // "-cal 0".."-cal 19"
inline constexpr uint32_t kInfoPPv = 0x400000;        // "-p" into fvals, "-pv" into uvals
inline constexpr uint32_t kInfoPcUnits = 0x800000;    // "-units" as text
inline constexpr uint32_t kInfoLocation = 0x1000000;  // "-loc"
inline constexpr uint32_t kInfoChai = 0x2000000;      // "-x"
inline constexpr uint32_t kInfoExt = 0x4000000;       // "-ext"
inline constexpr uint32_t kInfoUserRecords = 0x8000000;
inline constexpr uint32_t kInfoEqnRecords = 0x10000000;
inline constexpr uint32_t kInfoTadj = 0x20000000;
inline constexpr uint32_t kInfoHadjTau = 0x40000000;  // "-hadj" text and "-tau" number
inline constexpr uint32_t kInfoSys = 0x80000000;

// The names of the settings `mask` holds (kInfo* bits), as the console calls them ("sn",
// "contr", "user records"), joined by ", "; bits of no setting are left out.
std::string MeterSettingNames(uint32_t mask);

// Reads the settings `mask` names into the meter block (each read: 2000 ms, three attempts) and
// sets the bits of those read in infoMask. A failed setting does not stop the others. Returns 1;
// 0 for a zero mask; kLinkPartial when some failed (the log says which); kLinkNoAnswer or
// kLinkEcho, which stop at once; kLinkEmptyName more than four times in a row.
int GetInstInfo(TPSession& session, uint32_t mask);

// Sends the settings `mask` names back from the meter block; a setting counts as done only when
// its answer holds "OK". A held text holding CR or LF is not sent (kLinkInvalidArgument). A
// refused serial number is kLinkSettingRefused. The bits of settings that failed are added to
// session.missingMask. Returns 1; 0 for a zero mask; kLinkPartial when some failed;
// kLinkNoAnswer, kLinkEcho or kLinkRelay, which stop at once.
int SetInstInfo(TPSession& session, uint32_t mask);

// Reads a record set of `type` (kRecordEquation, kRecordUser) from the instrument: "get -eqn"
// or "get -user" gives the count (no answer: up to 100 equations or 25 user records are tried),
// clamped to 100; then "get -WORD N" for N from 0 until the first failure. The set is replaced.
// Returns 1; 0 when the instrument has none; kLinkPartial when fewer records were read than it
// reported (those read are kept); kLinkInvalidArgument for another type.
int GetRecords_Serial(TPSession& session, RecordSet& set, int type);

// Sorts the set by name (AlphabetizeRecords) and sends each record as "set -WORD N DATA" while
// its data is non-empty. Returns 1; 0 for an empty set; kLinkPartial when some record was not
// answered "OK"; kLinkInvalidArgument for another type.
int SetRecords_Serial(TPSession& session, RecordSet& set, int type);

// Reads a record set from settings-file text: the keys "user00", "user01", ... (or "eqn..."),
// from 00 while present, at most 100. Returns 1; 0 when there are none; kLinkInvalidArgument
// for another type or a value that could not be sent safely.
int GetRecords_File(TPSession& session, RecordSet& set, int type, const char* text);

// Derives the names (ExtractNames), then sorts the records by name: compared in upper case over
// at most 32 characters, a name that ends first sorts first, and of two equal names the later
// one moves in front. Returns 1, kLinkMissingArgument (no records) or kLinkInvalidArgument.
int AlphabetizeRecords(TPSession& session, RecordSet& set, int type);

// Derives each record's name from its data. Equations: up to the first blank, at most 20
// characters, '_' shown as a space and '`' as ','. User records: the Base64 data decoded; the
// fourth tab-separated field, at most 9 characters (empty with fewer than three tabs). Returns 1,
// kLinkMissingArgument (no records) or kLinkInvalidArgument (another type).
int ExtractNames(TPSession& session, RecordSet& set, int type);

// Decodes four Base64 characters (RFC 4648 alphabet; any other character, '=' included, gives
// zero bits) into three bytes, most significant first.
void DecodeBase64Quad(const char quad[4], uint8_t out[3]);
