// The meter block's reads and writes and the record sets.
#include "session/meter_info.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "session/session_internal.h"
#include "session/settings_file.h"

using session_internal::Contains;
using session_internal::Ms;

namespace {

// Holds the answer to a set command or to a record-count query; it is only searched for "OK" or
// read as a leading number.
constexpr size_t kSetAnswerSize = 32;
constexpr size_t kSetCommandSize = 300;    // "set -WORD " and the longest held text
constexpr size_t kRecordCommandMax = 127;  // "set -WORD N DATA"
constexpr int32_t kUnknownEqnCount = 100;  // tried when the count is not answered
constexpr int32_t kUnknownUserCount = 25;
constexpr size_t kNameCompareMax = 32;
constexpr size_t kEqnNameMax = 20;
constexpr size_t kUserNameMax = 9;
constexpr int kEmptyNameLimit = 3;  // further empty-name outcomes end the reads

// A text setting held in the meter block.
struct TextSetting {
  // The mask bit that selects this setting in GetInstInfo and SetInstInfo.
  uint32_t bit;
  const char* word;  // "-sn": read with "get -sn", written with "set -sn VALUE"
  size_t limit;      // characters read
  // Returns the block's array for this setting. The span's size caps the read at size - 1 so the
  // terminator fits.
  std::span<char> (*field)(MeterBlock&);
  const char* setLog;  // logged when the write was answered "OK"
};

// Spans the whole array, terminator slot included; ReadText subtracts that slot.
template <size_t N>
std::span<char> Span(std::array<char, N>& a) {
  return std::span<char>(a.data(), N);
}

// The lambda captures nothing, so it converts to the plain function pointer `field` expects.
#define TAVO_FIELD(member) [](MeterBlock& m) { return Span(m.member); }

// FindText takes the first row with a matching bit. The word "-units" is also used by
// kNumberSettings: kInfoPcUnits reads it as text into pcUnits, while kInfoUnits reads it as a
// number into units.
const TextSetting kTextSettings[] = {
    {kInfoName, "-i", 8, TAVO_FIELD(name), "SetInstInfo set name to \"%s\" (%d ms)"},
    {kInfoSn, "-sn", 15, TAVO_FIELD(sn), "SetInstInfo set device serial number to \"%s\" (%d ms)"},
    {kInfoFvals, "-fvals", 128, TAVO_FIELD(fvals), "SetInstInfo set fvals to \"%s\" (%d ms)"},
    {kInfoAdc, "-adc", 16, TAVO_FIELD(adc), "SetInstInfo set adc to \"%s\" (%d ms)"},
    {kInfoAdccal, "-adccal", 63, TAVO_FIELD(adccal), "SetInstInfo set adccal to \"%s\" (%d ms)"},
    {kInfoConfig, "-config", 64, TAVO_FIELD(config), "SetInstInfo set config to \"%s\" (%d ms)"},
    {kInfoWtOffset, "-wtoffset", 63, TAVO_FIELD(wtoffset),
     "SetInstInfo set wtoffset to \"%s\" (%d ms)"},
    {kInfoP1Offset, "-p1offset", 63, TAVO_FIELD(p1offset),
     "SetInstInfo set p1offset to \"%s\" (%d ms)"},
    {kInfoAutoSec, "-auto", 63, TAVO_FIELD(autoSec), "SetInstInfo set autosec to \"%s\" (%d ms)"},
    {kInfoWtFactory, "-wtfactory", 63, TAVO_FIELD(wtfactory),
     "SetInstInfo set wtfactory to \"%s\" (%d ms)"},
    {kInfoAdc15, "-adc15", 128, TAVO_FIELD(adc15), "SetInstInfo set adc15 to \"%s\" (%d ms)"},
    {kInfoAdc30, "-adc30", 128, TAVO_FIELD(adc30), "SetInstInfo set adc30 to \"%s\" (%d ms)"},
    {kInfoSample, "-sample", 128, TAVO_FIELD(sample), "SetInstInfo set sample to \"%s\" (%d ms)"},
    {kInfoPcUnits, "-units", 128, TAVO_FIELD(pcUnits), "SetInstInfo set pcUnits to \"%s\" (%d ms)"},
    {kInfoLocation, "-loc", 128, TAVO_FIELD(location),
     "SetInstInfo set location to \"%s\" (%d ms)"},
    {kInfoChai, "-x", 16, TAVO_FIELD(chai), "SetInstInfo set chai to \"%s\" (%d ms)"},
    {kInfoExt, "-ext", 16, TAVO_FIELD(ext), "SetInstInfo set ext to \"%s\" (%d ms)"},
    {kInfoTadj, "-tadj", 128, TAVO_FIELD(tadj), "SetInstInfo set tadj to \"%s\" (%d ms)"},
    {kInfoSys, "-sys", 128, TAVO_FIELD(sys), "SetInstInfo set sys to \"%s\" (%d ms)"},
};

#undef TAVO_FIELD

// A number setting held in the meter block.
struct NumberSetting {
  uint32_t bit;
  const char* word;
  // A pointer to the int32 member that holds the value, applied to s.meter.
  int32_t MeterBlock::*field;
  const char* setLog;
};

const NumberSetting kNumberSettings[] = {
    {kInfoLang, "-lang", &MeterBlock::lang, "SetInstInfo set device language to \"%ld\" (%d ms)"},
    {kInfoContr, "-contr", &MeterBlock::contr,
     "SetInstInfo set device contrast to \"%ld\" (%d ms)"},
    {kInfoUnits, "-units", &MeterBlock::units, "SetInstInfo set device units to \"%ld\" (%d ms)"},
};

// The order settings are read in, and the order they are written back in.
constexpr uint32_t kReadOrder[] = {
    kInfoLang,      kInfoSn,         kInfoContr,       kInfoConfig,   kInfoFvals,    kInfoUvals,
    kInfoUnits,     kInfoAdc,        kInfoSample,      kInfoInterval, kInfoAdccal,   kInfoWtOffset,
    kInfoWtFactory, kInfoP1Offset,   kInfoSys,         kInfoAutoSec,  kInfoPcUnits,  kInfoName,
    kInfoAdc15,     kInfoAdc30,      kInfoCal7A,       kInfoCalList,  kInfoLocation, kInfoChai,
    kInfoExt,       kInfoEqnRecords, kInfoUserRecords, kInfoTadj,     kInfoHadjTau,  kInfoPPv,
};
// sn comes first here, but lang comes first when reading. kInfoInterval is missing, so FirstOf
// never picks it while writing and it is never written back.
constexpr uint32_t kWriteOrder[] = {
    kInfoSn,         kInfoLang,        kInfoContr,   kInfoFvals,    kInfoConfig,   kInfoUvals,
    kInfoUnits,      kInfoAdc,         kInfoSample,  kInfoAdccal,   kInfoWtOffset, kInfoWtFactory,
    kInfoP1Offset,   kInfoSys,         kInfoAutoSec, kInfoPcUnits,  kInfoName,     kInfoAdc15,
    kInfoAdc30,      kInfoCal7A,       kInfoCalList, kInfoLocation, kInfoChai,     kInfoExt,
    kInfoEqnRecords, kInfoUserRecords, kInfoTadj,    kInfoHadjTau,  kInfoPPv,
};

const TextSetting* FindText(uint32_t bit) {
  for (const auto& t : kTextSettings) {
    if (t.bit == bit) return &t;
  }
  return nullptr;
}

const NumberSetting* FindNumber(uint32_t bit) {
  for (const auto& n : kNumberSettings) {
    if (n.bit == bit) return &n;
  }
  return nullptr;
}

// Any type other than kRecordEquation gives "user"; the callers check ValidType before using it.
const char* TypeWord(int type) {
  return type == kRecordEquation ? "eqn" : "user";
}

bool ValidType(int type) {
  return type == kRecordEquation || type == kRecordUser;
}

// The first failure of two outcomes, else the later one.
int Worse(int a, int b) {
  // Worse(-21, 1) is -21, Worse(1, -30) is -30 and Worse(1, 0) is 0, so a failure of the first
  // outcome is never hidden by a later success.
  return a < 0 ? a : b;
}

// --- Reads ----------------------------------------------------------------------------------

int ReadText(TPSession& s, const char* word, std::span<char> dest, size_t limit) {
  // The limit is capped at the destination's size - 1: "-i" reads at most 8 characters even if
  // `name` is larger.
  char command[64];
  std::snprintf(command, sizeof command, "get %s", word);
  return GetValueString(s, command, kValueTimeoutMs, dest.data(), std::min(limit, dest.size() - 1));
}

int ReadNumber(TPSession& s, const char* word, long* value) {
  char command[64];
  std::snprintf(command, sizeof command, "get %s", word);
  return GetValueLong(s, command, kValueTimeoutMs, value);
}

// Reads the setting of `bit`; *held tells whether it is now held.
int ReadSetting(TPSession& s, uint32_t bit, bool* held) {
  MeterBlock& m = s.meter;
  *held = false;
  // kTypeSorbel7 keeps this setting under "-pvuser"; every other kind uses "-uvals".
  if (bit == kInfoUvals) {
    const char* word = s.typeCode == kTypeSorbel7 ? "-pvuser" : "-uvals";
    const int rc = ReadText(s, word, Span(m.uvals), 128);
    *held = rc > 0;
    return rc;
  }
  // Text settings are held only when the answer was positive. For sample, even a failure or an
  // absent answer returns 1.
  if (const TextSetting* t = FindText(bit)) {
    const int rc = ReadText(s, t->word, t->field(m), t->limit);
    *held = rc > 0;
    // A sample setting the meter lacks is no failure of the others.
    return bit == kInfoSample ? 1 : rc;
  }
  if (const NumberSetting* n = FindNumber(bit)) {
    long value = 0;
    const int rc = ReadNumber(s, n->word, &value);
    if (rc > 0) {
      // The meter's long is cut to the block's 32-bit field.
      m.*(n->field) = static_cast<int32_t>(value);
      *held = true;
    }
    return rc;
  }
  switch (bit) {
    case kInfoInterval: {
      long value = 0;
      const int rc = ReadNumber(s, "-int", &value);
      if (rc > 0) {
        m.interval = static_cast<uint32_t>(value);
        *held = true;
      }
      return rc;
    }
    case kInfoCal7A: {
      // Only kTypeFernode has these two values. For other kinds the 0 result means neither held
      // nor failed.
      if (s.typeCode != kTypeFernode) return 0;
      const int a = ReadText(s, "-cal7", Span(m.cal[0]), 128);
      const int b = ReadText(s, "-calA", Span(m.cal[1]), 128);
      *held = a > 0 && b > 0;
      return Worse(a, b);
    }
    case kInfoCalList: {
      int rc = 0;
      size_t read = 0;
      // Every entry is cleared first, so entries beyond the last one read stay empty; WriteSetting
      // stops at the first empty entry.
      for (auto& c : m.cal) c[0] = '\0';
      for (; read < kMeterCalCount; ++read) {
        char command[32];
        // Sends "get -cal 0", "get -cal 1" and so on until an answer fails or kMeterCalCount
        // entries are read.
        std::snprintf(command, sizeof command, "get %s%zu", "-cal ", read);
        rc = GetValueString(s, command, kValueTimeoutMs, m.cal[read].data(), 128);
        if (rc <= 0) break;
      }
      *held = read > 0;
      // If three entries come and the fourth read fails, the result is 1 with 3 held. It is 0 or
      // negative only when the first entry already failed.
      return read > 0 ? 1 : rc;
    }
    case kInfoHadjTau: {
      // The pair counts as read only when both came; a meter without them is no failure.
      const int rc = ReadText(s, "-hadj", Span(m.hadj), 128);
      if (rc > 0) {
        long tau = 0;
        if (ReadNumber(s, "-tau", &tau) > 0) {
          m.tau = static_cast<int32_t>(tau);
          *held = true;
        }
      }
      return 1;
    }
    case kInfoPPv: {
      // Reads into the same fvals and uvals arrays that kInfoFvals and kInfoUvals use, so
      // whichever is read later overwrites them. "-pv" is asked only after "-p" answered.
      int rc = ReadText(s, "-p", Span(m.fvals), 128);
      if (rc > 0) rc = ReadText(s, "-pv", Span(m.uvals), 128);
      *held = rc > 0;
      return rc;
    }
    case kInfoUserRecords:
    case kInfoEqnRecords: {
      const bool user = bit == kInfoUserRecords;
      // The record counts as held when at least one record came, even if the read failed partway.
      const int rc = GetRecords_Serial(s, user ? s.userRecords : s.eqnRecords,
                                       user ? kRecordUser : kRecordEquation);
      // Records read before a failure are held and go back with the others.
      *held = (user ? s.userRecords : s.eqnRecords).count > 0;
      return rc;
    }
    default:
      return 0;
  }
}

// --- Writes ---------------------------------------------------------------------------------

// Sends "set WORD VALUE" and judges the answer: 1 only for "OK".
int WriteValue(TPSession& s, const char* word, const char* value, const char* logFormat,
               bool isNumber = false, long number = 0) {
  // The command ends with "\r", so a CR or LF inside the value would split it into two meter
  // commands.
  if (std::strpbrk(value, "\r\n") != nullptr) return kLinkInvalidArgument;
  char command[kSetCommandSize];
  std::snprintf(command, sizeof command, "set %s %s\r", word, value);
  std::array<char, kSetAnswerSize> answer{};
  size_t length = answer.size();
  uint32_t elapsed = 0;
  // Waits for the '>' prompt that ends the meter's answer; `elapsed` feeds the success log.
  int rc = DeviceCommand(*s.link, command, '>', kValueTimeoutMs, answer.data(), &length, &elapsed);
  // Any answer containing "OK" counts as success; any other answer is kLinkBadAnswer.
  if (rc > 0) rc = Contains(answer.data(), "OK") ? 1 : kLinkBadAnswer;
  if (rc == 0) rc = kLinkNoAnswer;
  // Only successes are logged. A number is passed as the long that the "%ld" formats expect.
  if (rc == 1) {
    if (isNumber) {
      LogPrint(s.log, LOG_INFO, kSessionTag, logFormat, number, Ms(elapsed));
    } else {
      LogPrint(s.log, LOG_INFO, kSessionTag, logFormat, value, Ms(elapsed));
    }
  }
  return rc;
}

int WriteNumber(TPSession& s, const char* word, long value, const char* logFormat) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  return WriteValue(s, word, text, logFormat, true, value);
}

int WriteSetting(TPSession& s, uint32_t bit) {
  MeterBlock& m = s.meter;
  if (bit == kInfoUvals) {
    return WriteValue(s, s.typeCode == kTypeSorbel7 ? "-pvuser" : "-uvals", m.uvals.data(),
                      "SetInstInfo set uvals/pvuser to \"%s\" (%d ms)");
  }
  if (const TextSetting* t = FindText(bit)) {
    const int rc = WriteValue(s, t->word, t->field(m).data(), t->setLog);
    // A refused serial number gets its own code, kLinkSettingRefused.
    return bit == kInfoSn && rc == kLinkRefused ? kLinkSettingRefused : rc;
  }
  if (const NumberSetting* n = FindNumber(bit)) {
    return WriteNumber(s, n->word, m.*(n->field), n->setLog);
  }
  switch (bit) {
    case kInfoCal7A: {
      if (s.typeCode != kTypeFernode) return 0;
      const int a =
          WriteValue(s, "-cal7", m.cal[0].data(), "SetInstInfo set cal7 to \"%s\" (%d ms)");
      const int b =
          WriteValue(s, "-calA", m.cal[1].data(), "SetInstInfo set calA to \"%s\" (%d ms)");
      return Worse(a, b);
    }
    case kInfoCalList: {
      int rc = 1;
      // Sends entries in order until the first empty one. An entry containing CR or LF is skipped
      // and counted as kLinkInvalidArgument, but the entries after it are still sent.
      for (size_t i = 0; i < kMeterCalCount && m.cal[i][0] != '\0'; ++i) {
        if (std::strpbrk(m.cal[i].data(), "\r\n") != nullptr) {
          rc = Worse(rc, kLinkInvalidArgument);
          continue;
        }
        char command[kSetCommandSize];
        // For example, "set -cal 2 VALUE\r" for entry 2.
        std::snprintf(command, sizeof command, "set %s%zu %s\r", "-cal ", i, m.cal[i].data());
        std::array<char, kSetAnswerSize> answer{};
        size_t length = answer.size();
        uint32_t elapsed = 0;
        int one =
            DeviceCommand(*s.link, command, '>', kValueTimeoutMs, answer.data(), &length, &elapsed);
        if (one > 0) one = Contains(answer.data(), "OK") ? 1 : kLinkBadAnswer;
        if (one == 1) {
          LogPrint(s.log, LOG_INFO, kSessionTag, "SetInstInfo set cal %d to \"%s\" (%d ms)",
                   static_cast<int>(i), m.cal[i].data(), Ms(elapsed));
        }
        rc = Worse(rc, one);
      }
      return rc;
    }
    // tau is sent before hadj, the reverse of the read order. Both are attempted, and Worse
    // reports the first failure.
    case kInfoHadjTau: {
      const int a = WriteNumber(s, "-tau", m.tau, "SetInstInfo set tau to \"%ld\" (%d ms)");
      const int b = WriteValue(s, "-hadj", m.hadj.data(), "SetInstInfo set hadj to \"%s\" (%d ms)");
      return Worse(a, b);
    }
    case kInfoPPv: {
      // Writes the same arrays that kInfoFvals and kInfoUvals write, so both paths send the same
      // text.
      const int a = WriteValue(s, "-p", m.fvals.data(), "SetInstInfo set -p to \"%s\" (%d ms)");
      const int b = WriteValue(s, "-pv", m.uvals.data(), "SetInstInfo set -pv to \"%s\" (%d ms)");
      return Worse(a, b);
    }
    case kInfoEqnRecords:
      return SetRecords_Serial(s, s.eqnRecords, kRecordEquation);
    case kInfoUserRecords:
      return SetRecords_Serial(s, s.userRecords, kRecordUser);
    default:
      return 0;
  }
}

// The first bit of `order` present in `mask`, or 0.
template <size_t N>
uint32_t FirstOf(const uint32_t (&order)[N], uint32_t mask) {
  // With a mask of kInfoSn | kInfoLang, the read order yields kInfoLang first and the write order
  // yields kInfoSn first.
  for (uint32_t bit : order) {
    if ((mask & bit) != 0) return bit;
  }
  return 0;
}

// Judges an outcome the way the loops do: a stopping code ends them, any other failure makes the
// whole result kLinkPartial.
bool Stops(int outcome, bool writing) {
  // Echo and no-answer end both loops; a relay failure ends only the write loop.
  return outcome == kLinkEcho || outcome == kLinkNoAnswer || (writing && outcome == kLinkRelay);
}

}  // namespace

// Names come in kNames order, not bit order, joined by ", ". A mask of kInfoSn | kInfoLang gives
// "sn, lang", and a mask of 0 gives "".
std::string MeterSettingNames(uint32_t mask) {
  struct Named {
    uint32_t bit;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {kInfoName, "name"},
      {kInfoSn, "sn"},
      {kInfoLang, "lang"},
      {kInfoContr, "contr"},
      {kInfoFvals, "fvals"},
      {kInfoUvals, "uvals"},
      {kInfoUnits, "units"},
      {kInfoAdc, "adc"},
      {kInfoInterval, "int"},
      {kInfoAdccal, "adccal"},
      {kInfoConfig, "config"},
      {kInfoWtOffset, "wtoffset"},
      {kInfoP1Offset, "p1offset"},
      {kInfoAutoSec, "auto"},
      {kInfoCal7A, "cal7, calA"},
      {kInfoWtFactory, "wtfactory"},
      {kInfoAdc15, "adc15"},
      {kInfoAdc30, "adc30"},
      {kInfoSample, "sample"},
      {kInfoCalList, "calibration list"},
      {kInfoPPv, "p, pv"},
      {kInfoPcUnits, "units text"},
      {kInfoLocation, "loc"},
      {kInfoChai, "x"},
      {kInfoExt, "ext"},
      {kInfoUserRecords, "user records"},
      {kInfoEqnRecords, "equation records"},
      {kInfoTadj, "tadj"},
      {kInfoHadjTau, "hadj, tau"},
      {kInfoSys, "sys"},
  };
  std::string names;
  for (const Named& n : kNames) {
    if ((mask & n.bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += n.name;
  }
  return names;
}

// Each pass first judges the outcome of the previous read and then reads the next bit in
// kReadOrder. Every setting that came is recorded in infoMask, even when the result ends up
// kLinkPartial.
int GetInstInfo(TPSession& s, uint32_t mask) {
  // A zero mask reads nothing and returns 0.
  if (mask == 0) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "GetInstInfo should be called with non-zero flags");
    return 0;
  }
  s.meter.infoType = s.typeCode;
  int result = 1;
  int last = 0;
  int emptyNames = 0;
  uint32_t previous = 0;
  // Each pass clears the bit it read, so mask shrinks until it is empty or FirstOf finds no bit
  // from kReadOrder.
  while (mask != 0 && mask != previous) {
    previous = mask;
    if (Stops(last, false)) {
      result = last;
      break;
    }
    if (last == kLinkEmptyName) {
      // The check runs before the increment, so four empty-name outcomes are tolerated and the
      // fifth ends the reads. Only a non-negative outcome resets the count.
      if (emptyNames++ > kEmptyNameLimit) {
        result = last;
        break;
      }
      // Puts sn back into the mask; in kReadOrder only lang comes before it, so sn is read again
      // next. An empty-name outcome alone does not make the result partial.
      mask |= kInfoSn;
      previous |= kInfoSn;
    } else if (last < 0) {
      // Any other failure marks the result partial but lets the reads go on.
      result = kLinkPartial;
    } else {
      emptyNames = 0;
    }
    const uint32_t bit = FirstOf(kReadOrder, mask);
    if (bit == 0) break;
    bool held = false;
    last = ReadSetting(s, bit, &held);
    // A setting that came is recorded even when this read's result is negative.
    if (held) s.meter.infoMask |= bit;
    mask &= ~bit;
  }
  // The last setting is judged like every other one.
  if (result == 1 && last < 0) result = Stops(last, false) ? last : kLinkPartial;
  if (result < 0)
    LogPrint(s.log, LOG_INFO, kSessionTag, "GetInstInfo could not collect all settings");
  return result;
}

// Works like GetInstInfo but in kWriteOrder. A relay failure also ends the loop, and every bit
// that fails is added to s.missingMask.
int SetInstInfo(TPSession& s, uint32_t mask) {
  if (mask == 0) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "SetInstInfo should be called with non-zero flags");
    return 0;
  }
  int result = 1;
  int last = 0;
  uint32_t previous = 0;
  while (mask != 0 && mask != previous) {
    if (Stops(last, true)) {
      result = last;
      break;
    }
    if (last < 0) result = kLinkPartial;
    previous = mask;
    const uint32_t bit = FirstOf(kWriteOrder, mask);
    if (bit == 0) break;
    last = WriteSetting(s, bit);
    if (last < 0) {
      s.missingMask |= bit;
      LogPrint(s.log, LOG_ERROR, kSessionTag, "SetInstInfo failed to set 0x%X (error %d)",
               static_cast<unsigned>(bit), last);
    }
    mask &= ~bit;
  }
  if (result == 1 && last < 0) result = Stops(last, true) ? last : kLinkPartial;
  if (result < 0)
    LogPrint(s.log, LOG_INFO, kSessionTag, "SetInstInfo could not restore all settings");
  return result;
}

// --- Record sets ------------------------------------------------------------------------------

namespace {

// Replaces the set with `count` zero-filled records (false when they cannot be had).
bool Allocate(RecordSet& set, int32_t count) {
  // The set is emptied first, so an allocation failure leaves it empty rather than half replaced.
  set.records.clear();
  set.count = 0;
  try {
    set.records.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  set.count = count;
  return true;
}

// Frees a set's records before a read, saying so when there were any.
void Release(TPSession& s, RecordSet& set, int type, const char* who) {
  // Logs when the set already held records, then drops them.
  if (!set.records.empty()) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "%s found a non-null \"%s\" set", who, TypeWord(type));
  }
  set.records.clear();
  set.count = 0;
}

}  // namespace

// First asks for the count, then fetches records 0..count-1 one by one and stops at the first
// failed read. The set is shrunk to the records that came.
int GetRecords_Serial(TPSession& s, RecordSet& set, int type) {
  if (!ValidType(type)) {
    LogPrint(s.log, LOG_INFO, kSessionTag,
             "GetRecords_Serial found an unexpected record type \"%d\"", type);
    return kLinkInvalidArgument;
  }
  Release(s, set, type, "GetRecords_Serial");
  const char* word = TypeWord(type);
  char command[32];
  // Sends "get -eqn\r" or "get -user\r" to ask for the count.
  std::snprintf(command, sizeof command, "get -%s\r", word);
  std::array<char, kSetAnswerSize> answer{};
  size_t length = answer.size();
  const int rc =
      DeviceCommand(*s.link, command, '>', kValueTimeoutMs, answer.data(), &length, nullptr);
  int32_t count = 0;
  long reported = -1;  // -1: the instrument did not say
  // With no answer, up to 100 equation or 25 user records are tried. `reported` stays -1, so a
  // short read is not treated as partial.
  if (rc <= 0) {
    count = type == kRecordEquation ? kUnknownEqnCount : kUnknownUserCount;
  } else {
    // An answer that does not start with a number, or that is negative, counts as zero records.
    if (!session_internal::ParseLeadingLong(answer.data(), &reported) || reported < 0) {
      reported = 0;
    }
    // The settings file numbers records 00 to 99: no more can be kept.
    count = reported > kMaxRecords ? kMaxRecords : static_cast<int32_t>(reported);
  }
  if (count == 0) {
    LogPrint(s.log, LOG_INFO, kSessionTag,
             "GetRecords_Serial found no \"%s\" records in instrument", word);
    return 0;
  }
  LogPrint(s.log, LOG_INFO, kSessionTag, "GetRecords_Serial instrument reports %d \"%s\" records",
           count, word);
  if (!Allocate(set, count)) {
    LogPrint(s.log, LOG_INFO, kSessionTag,
             "GetRecords_Serial couldn't allocate memory for %d records", count);
    return kLinkNoMemory;
  }
  int32_t read = 0;
  for (; read < count; ++read) {
    char get[32];
    std::snprintf(get, sizeof get, "get -%s %d", word, static_cast<int>(read));
    if (GetValueString(s, get, kValueTimeoutMs, set.records[static_cast<size_t>(read)].data.data(),
                       kRecordDataSize - 1) <= 0) {
      break;
    }
  }
  LogPrint(s.log, LOG_INFO, kSessionTag, "GetRecords_Serial retrieved %d of %d \"%s\" records",
           static_cast<int>(read), static_cast<int>(count), word);
  set.count = read;
  set.records.resize(static_cast<size_t>(read));
  // A reported count above kMaxRecords also ends here, as kLinkPartial, even when every record
  // that was kept read fine.
  if (reported >= 0 && read < reported) {
    LogPrint(s.log, LOG_ERROR, kSessionTag,
             "GetRecords_Serial kept %d of the %ld \"%s\" records the instrument reports",
             static_cast<int>(read), reported, word);
    return kLinkPartial;
  }
  return 1;
}

// Sorts the set by name, then sends each record under its sorted position, so records are
// renumbered in name order. Records with CR or LF, or too long for one command, are skipped and
// the result becomes kLinkPartial.
int SetRecords_Serial(TPSession& s, RecordSet& set, int type) {
  if (!ValidType(type)) {
    LogPrint(s.log, LOG_INFO, kSessionTag,
             "SetRecords_Serial found an unexpected record type \"%d\"", type);
    return kLinkInvalidArgument;
  }
  const char* word = TypeWord(type);
  if (set.count <= 0 || set.records.empty()) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "SetRecords_Serial found an empty \"%s\" set", word);
    return 0;
  }
  AlphabetizeRecords(s, set, type);
  int result = 1;
  const size_t count = std::min(static_cast<size_t>(set.count), set.records.size());
  // Stops at the first record whose data is empty.
  for (size_t i = 0; i < count && set.records[i].data[0] != '\0'; ++i) {
    const char* data = set.records[i].data.data();
    if (std::strpbrk(data, "\r\n") != nullptr) {
      result = kLinkPartial;
      continue;
    }
    char command[kRecordCommandMax + 2];
    // One byte is held back for the "\r". A return value of 128 or more, out of the 129-byte
    // buffer, means the record was cut.
    const int n = std::snprintf(command, sizeof command - 1, "set -%s %zu %s", word, i, data);
    if (n < 0 || static_cast<size_t>(n) >= sizeof command - 1) {
      result = kLinkPartial;  // a cut record would be stored wrong
      continue;
    }
    // Room for this "\r" and the terminator was kept by the size - 1 limit above.
    std::strcat(command, "\r");
    std::array<char, kSetAnswerSize> answer{};
    size_t length = answer.size();
    uint32_t elapsed = 0;
    const int rc =
        DeviceCommand(*s.link, command, '>', kValueTimeoutMs, answer.data(), &length, &elapsed);
    if (rc > 0 && Contains(answer.data(), "OK")) {
      LogPrint(s.log, LOG_INFO, kSessionTag, "SetRecords_Serial set \"%s\" %d to \"%s\" (%d ms)",
               word, static_cast<int>(i), data, Ms(elapsed));
      continue;
    }
    LogPrint(s.log, LOG_ERROR, kSessionTag, "SetRecords_Serial failed to set \"%s\" %d (error %d)",
             word, static_cast<int>(i), rc > 0 ? kLinkBadAnswer : rc);
    // No answer or an echo ends the transfer; any other failure only makes the result partial.
    if (rc == kLinkNoAnswer || rc == kLinkEcho) return rc;
    result = kLinkPartial;
  }
  return result;
}

// Counts keys "eqn00", "eqn01" and so on until the first one that is missing. If "eqn02" is
// missing, "eqn03" is never looked at.
int GetRecords_File(TPSession& s, RecordSet& set, int type, const char* text) {
  if (!ValidType(type)) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "GetRecords_File found an unexpected record type \"%d\"",
             type);
    return kLinkInvalidArgument;
  }
  Release(s, set, type, "GetRecords_File");
  // The existing set is already released when a null text returns here.
  if (text == nullptr) return kLinkMissingArgument;
  const char* word = TypeWord(type);
  int32_t count = 0;
  char key[16];
  for (; count < kMaxRecords; ++count) {
    std::snprintf(key, sizeof key, "%s%02d", word, static_cast<int>(count));
    if (FindKey(text, key) == nullptr) break;
  }
  if (count == 0) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "GetRecords_File found no \"%s\" records in instrument",
             word);
    return 0;
  }
  if (!Allocate(set, count)) {
    LogPrint(s.log, LOG_INFO, kSessionTag,
             "GetRecords_File couldn't allocate memory for %d records", static_cast<int>(count));
    return kLinkNoMemory;
  }
  int32_t read = 0;
  for (; read < count; ++read) {
    std::snprintf(key, sizeof key, "%s%02d", word, static_cast<int>(read));
    auto& data = set.records[static_cast<size_t>(read)].data;
    const int rc = FindTextValue(text, key, data.data(), data.size());
    // A negative lookup empties the set and returns the error.
    if (rc < 0) {
      set.records.clear();
      set.count = 0;
      return rc;
    }
    // A zero lookup ends the reads but keeps the records read before it, and the result stays 1.
    if (rc == 0) break;
    LogPrint(s.log, LOG_INFO, kSessionTag, "GetRecords_File found \"%s\" %d as \"%s\"", word,
             static_cast<int>(read), data.data());
  }
  LogPrint(s.log, LOG_INFO, kSessionTag, "GetRecords_File retrieved %d of %d \"%s\" records",
           static_cast<int>(read), static_cast<int>(count), word);
  set.count = read;
  set.records.resize(static_cast<size_t>(read));
  return 1;
}

namespace {

// ASCII only; other bytes pass through unchanged, whatever the locale.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when record a's name sorts before b's (an equal name counts as before).
bool SortsBefore(const Record& a, const Record& b) {
  // Compares up to 32 name bytes without case, as unsigned bytes. When a's name ends first it
  // sorts before b, and so does an equal name. "abc" before "ABD" is true; "b" before "a" is
  // false.
  for (size_t i = 0; i < kNameCompareMax; ++i) {
    const char x = Upper(a.name[i]);
    const char y = Upper(b.name[i]);
    if (x == '\0') return true;
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return true;
}

}  // namespace

// An insertion sort on the names ExtractNames has just written. A set with no records fails in
// ExtractNames and is left unsorted.
int AlphabetizeRecords(TPSession& s, RecordSet& set, int type) {
  if (!ValidType(type)) {
    LogPrint(s.log, LOG_INFO, kSessionTag,
             "AlphabetizeRecords found an unexpected record type \"%d\"", type);
    return kLinkInvalidArgument;
  }
  const int rc = ExtractNames(s, set, type);
  if (rc < 0) return rc;
  auto& r = set.records;
  const size_t count = std::min(static_cast<size_t>(std::max(set.count, 0)), r.size());
  for (size_t i = 1; i < count; ++i) {
    // A record that does not sort before its neighbour is already in place.
    if (!SortsBefore(r[i], r[i - 1])) continue;
    Record lifted = r[i];
    size_t j = i;
    // Because equal names count as before, a lifted record moves in front of earlier records with
    // the same name.
    while (j > 0 && SortsBefore(lifted, r[j - 1])) {
      r[j] = r[j - 1];
      --j;
    }
    r[j] = lifted;
  }
  return 1;
}

// For equation records the name is the leading word of the data; for user records it is the fourth
// tab-separated field of the base64-decoded data. Only the first min(count, size) records are
// named.
int ExtractNames(TPSession& s, RecordSet& set, int type) {
  if (set.records.empty()) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "ExtractNames found an null record pointer");
    return kLinkMissingArgument;
  }
  if (!ValidType(type)) {
    LogPrint(s.log, LOG_INFO, kSessionTag, "ExtractNames found an unexpected record type \"%d\"",
             type);
    return kLinkInvalidArgument;
  }
  const size_t count = std::min(static_cast<size_t>(std::max(set.count, 0)), set.records.size());
  for (size_t i = 0; i < count; ++i) {
    Record& record = set.records[i];
    record.name.fill('\0');
    const char* data = record.data.data();
    const size_t length = strnlen(data, record.data.size());
    if (type == kRecordEquation) {
      // Takes at most 20 characters up to the first space, turning '_' into a space and '`' into a
      // comma. "Clay_loam 1.2" gives "Clay loam".
      for (size_t n = 0; n < kEqnNameMax && n < length && data[n] != ' '; ++n) {
        const char c = data[n];
        record.name[n] = c == '_' ? ' ' : c == '`' ? ',' : c;
      }
      continue;
    }
    // Three bytes for every four characters; a last group shorter than four counts its missing
    // characters as zero bits, so nothing past the data is read.
    std::array<char, (kRecordDataSize / 4 + 1) * 3 + 1> decoded{};
    size_t out = 0;
    for (size_t at = 0; at < length; at += 4) {
      // A short last group is padded with '=', which decodes to zero bits.
      char quad[4] = {'=', '=', '=', '='};
      for (size_t k = 0; k < 4 && at + k < length; ++k) quad[k] = data[at + k];
      DecodeBase64Quad(quad, reinterpret_cast<uint8_t*>(&decoded[out]));
      out += 3;
    }
    decoded[out] = '\0';
    const char* field = decoded.data();
    // Skips three tabs so that `field` points at the fourth field.
    for (int tabs = 0; tabs < 3 && field != nullptr; ++tabs) {
      field = std::strchr(field, '\t');
      if (field != nullptr) ++field;
    }
    // A text with fewer than three tabs leaves the name empty.
    if (field == nullptr) continue;
    // At most 9 characters, ending at the next tab or the end of the text.
    for (size_t n = 0; n < kUserNameMax && field[n] != '\0' && field[n] != '\t'; ++n) {
      record.name[n] = field[n];
    }
  }
  return 1;
}

// Decodes the standard base64 alphabet. Any other character, '=' included, counts as 0, so "AAAB"
// gives the bytes 0, 0, 1.
void DecodeBase64Quad(const char quad[4], uint8_t out[3]) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = quad[i];
    uint32_t v = 0;
    if (c >= 'A' && c <= 'Z') {
      v = static_cast<uint32_t>(c - 'A');
    } else if (c >= 'a' && c <= 'z') {
      v = static_cast<uint32_t>(c - 'a' + 26);
    } else if (c >= '0' && c <= '9') {
      v = static_cast<uint32_t>(c - '0' + 52);
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    }
    // Four 6-bit values build one 24-bit number, first character highest.
    bits = (bits << 6) | v;
  }
  // The 24 bits are split high byte first into out[0], out[1] and out[2].
  out[0] = static_cast<uint8_t>(bits >> 16);
  out[1] = static_cast<uint8_t>(bits >> 8);
  out[2] = static_cast<uint8_t>(bits);
}
