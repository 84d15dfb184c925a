/*
 * Describes, for each meter kind, which setting words a device keeps and what values it starts
 * with, then installs console handlers for the words and record lists that need more than plain
 * storage. MeterSettingsOf looks the kind up in the kind table, takes each word's configured value
 * from kWords with "0" as its default, and seeds numbered records under keys such as "user.0" and
 * "user.1". InstallMeterSettings reads the console's profile kind from the same table and
 * registers handlers that read and write those same keys in the console's setting store. Records
 * counted by "get -user" are therefore the unbroken run of keys from index 0 upward.
 */
#include "sim/models/meter_settings.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/models/instrument_console.h"

namespace sim {
namespace {

struct MeterWord {
  const char* word;        // store key and command word without its '-'
  const char* configured;  // a configured device's value
};

// Every setting word a meter can keep; the firmware's default for each is "0".
constexpr MeterWord kWords[] = {
    {"lang", "2"},
    {"contr", "40"},
    {"units", "1"},
    {"fvals", "1.10 2.20 3.30"},
    {"uvals", "4.40 5.50"},
    {"pvuser", "7.70 8.80"},
    {"adc", "A1B2C3"},
    {"adccal", "101 202 303"},
    {"config", "12345"},
    {"wtoffset", "0.125"},
    {"p1offset", "0.250"},
    {"auto", "300"},
    {"cal7", "7 7 7"},
    {"calA", "A A A"},
    {"wtfactory", "1.5"},
    {"sample", "5 10"},
    {"loc", "North field row 3"},
    {"x", "CHAI9"},
    {"ext", "EXT4"},
    {"tadj", "0.1 0.2 0.3"},
    {"hadj", "1.1 1.2"},
    {"tau", "30"},
    {"sys", "SYS1"},
    {"p", "P 1 2"},
    {"pv", "PV 3 4"},
    {"sensor", "1"},
};

// One row per kind: the words it keeps, how many user and equation records a configured device
// holds (-1 means the kind has no such list and gets no handlers for it), whether it has a
// calibration list and whether it answers "set -sec".
struct MeterKind {
  int kind;
  std::vector<std::string> words;
  int userRecords;  // a configured device's records (-1: the kind has none)
  int eqnRecords;
  bool calList;
  bool secondsClock;  // "set -sec N"
};

// Built once on first call as a function-local static, so the reference and the pointers KindOf
// hands out stay valid for the rest of the program.
const std::vector<MeterKind>& Kinds() {
  static const std::vector<MeterKind> kinds = {
      {6, {"lang", "contr", "fvals", "uvals", "hadj", "tau"}, -1, -1, false, false},
      {7, {"contr", "units", "adc", "sample"}, -1, -1, false, false},
      {8, {"adccal", "loc", "x", "ext", "contr", "config"}, -1, -1, false, true},
      {9, {"contr", "fvals", "units"}, -1, -1, false, false},
      {11, {"adccal", "wtoffset", "p1offset", "auto", "wtfactory", "sys"}, -1, -1, false, true},
      {12, {"adccal", "config"}, -1, -1, false, false},
      {13, {}, -1, -1, false, false},
      {14, {"contr", "units"}, -1, -1, true, false},
      {15, {"config", "pvuser", "tadj", "hadj", "tau", "sensor"}, 2, 2, false, true},
      {16, {"config", "tadj", "p", "pv"}, 2, -1, false, true},
      {17, {"config"}, -1, -1, false, false},
      {20, {"config"}, -1, -1, false, false},
      {21, {"cal7", "calA"}, -1, -1, false, true},
  };
  return kinds;
}

// Linear search by kind number; a kind missing from the table yields null, which both public
// functions treat as not a meter.
const MeterKind* KindOf(int kind) {
  for (const auto& k : Kinds()) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// Every word in the kind table appears in kWords, so MeterSettingsOf never reaches the "1"
// fallback.
const char* ConfiguredValue(const std::string& word) {
  for (const auto& w : kWords) {
    if (word == w.word) return w.configured;
  }
  return "1";
}

// Base64 with '=' padding: each group of three bytes becomes four characters; for example "Ma" is
// 0x4D6100, split into 19, 22 and 4, which gives "TWE=".
std::string Base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // A missing second byte turns the last two characters into '='; a missing third byte turns
    // only the last one into '='.
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Records of a configured device, already in name order: user records are Base64 of
// tab-separated fields whose fourth is the name; equations start with their name.
std::string RecordData(const std::string& type, int index) {
  char name[16];
  std::snprintf(name, sizeof name, "%02d", index);
  // Index 3 gives name "03", so the user record is the Base64 of "1\t2\t3\tU03\t0.5\t1.5" and the
  // equation record is "E03_eqn a*x+3".
  if (type == "user") return Base64(std::string("1\t2\t3\tU") + name + "\t0.5\t1.5");
  return std::string("E") + name + "_eqn a*x+" + std::to_string(index);
}

// Store key of one record; Key("user", 2) is "user.2", the same key that MeterSettingsOf seeds and
// that the handlers read.
std::string Key(const std::string& type, long index) {
  return type + "." + std::to_string(index);
}

long RecordCount(const InstrumentConsole& c, const std::string& type) {
  long n = 0;
  while (c.HasSetting(Key(type, n))) ++n;
  return n;
}

// Accepts only a whole non-negative decimal: "12" passes; "", "1x" and "-1" fail. strtol skips
// leading blanks and takes a '+' sign.
bool ReadIndex(const std::string& text, long* index) {
  char* end = nullptr;
  *index = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && *end == '\0' && *index >= 0;
}

// "get -WORD" (the count), "get -WORD N" and "set -WORD N DATA" of a record set or of the
// calibration list.
ConsoleHandler NumberedList(const std::string& type, bool countable) {
  return
      [type, countable](InstrumentConsole& c, const ConsoleCommand& command, ConsoleReply& reply) {
        const auto& w = command.words;
        // Starts as "ERROR", so every early return reports failure.
        reply.body = "ERROR";
        long index = 0;
        if (w[0] == "get") {
          // The bare count form is answered only for countable sets; the calibration list has no
          // count.
          if (w.size() == 2 && countable) {
            reply.body = std::to_string(RecordCount(c, type));
          } else if (w.size() == 3 && ReadIndex(w[2], &index) && c.HasSetting(Key(type, index))) {
            reply.body = c.Setting(Key(type, index));
          }
          return;
        }
        // A set needs a word, an index and data, and the index may be at most the current count:
        // with 2 records, index 2 appends and index 3 is refused, which keeps the keys contiguous
        // for RecordCount.
        if (w.size() < 4 || !ReadIndex(w[2], &index) || index > RecordCount(c, type)) return;
        const std::string arg = command.Argument();
        // Stores what follows the first space of the argument, so spaces inside the data are kept.
        c.SetSetting(Key(type, index), arg.substr(arg.find(' ') + 1));
        reply.body = "OK";
      };
}

// A plain stored setting, for words another console's handlers also answer.
ConsoleHandler Stored(const std::string& word) {
  // "get" answers the value stored under the bare word; any other verb stores the whole argument
  // and answers "OK".
  return [word](InstrumentConsole& c, const ConsoleCommand& command, ConsoleReply& reply) {
    if (command.words[0] == "get") {
      reply.body = c.Setting(word);
      return;
    }
    c.SetSetting(word, command.Argument());
    reply.body = "OK";
  };
}

}  // namespace

MeterSettingValues MeterSettingsOf(int kind, const ModelOptions& options) {
  MeterSettingValues values;
  const MeterKind* k = KindOf(kind);
  if (k == nullptr) return values;
  for (const auto& word : k->words) {
    // Only kind 14's "units" differs from kWords; each word the kind keeps falls back to "0" after
    // a wipe.
    values.configured[word] = kind == 14 && word == "units" ? "kPa C" : ConfiguredValue(word);
    values.defaults[word] = "0";
  }
  // The options override the kind's record counts; a count of -1 runs the loops below zero times.
  // Records go only into configured values, so a wiped device keeps none.
  const long users = OptionOr(options, "user-records", static_cast<long>(k->userRecords));
  const long eqns = OptionOr(options, "eqn-records", static_cast<long>(k->eqnRecords));
  for (long i = 0; i < users; ++i)
    values.configured[Key("user", i)] = RecordData("user", static_cast<int>(i));
  for (long i = 0; i < eqns; ++i)
    values.configured[Key("eqn", i)] = RecordData("eqn", static_cast<int>(i));
  if (k->calList) {
    // Three calibration entries are seeded unless --cal-entries says otherwise; for example, entry
    // 1 is "cal 1 1.0".
    const long entries = OptionOr(options, "cal-entries", 3L);
    for (long i = 0; i < entries; ++i)
      values.configured[Key("cal", i)] = "cal " + std::to_string(i) + " 1.0";
  }
  return values;
}

void InstallMeterSettings(InstrumentConsole& console) {
  const MeterKind* k = KindOf(console.profile().kind);
  if (k == nullptr) return;
  // Words other consoles answer with their own meaning.
  for (const char* word : {"p", "units"}) {
    // Any kind in the table gets these, so on a meter "p" and "units" read and write the plain
    // store key of the same name.
    console.SetHandler(std::string("get -") + word, Stored(word));
    console.SetHandler(std::string("set -") + word, Stored(word));
  }
  // Installation follows the kind table alone; the record options change only how many records
  // MeterSettingsOf seeds.
  if (k->userRecords >= 0) {
    console.SetHandler("get -user", NumberedList("user", true));
    console.SetHandler("set -user", NumberedList("user", true));
  }
  if (k->eqnRecords >= 0) {
    console.SetHandler("get -eqn", NumberedList("eqn", true));
    console.SetHandler("set -eqn", NumberedList("eqn", true));
  }
  if (k->calList) {
    console.SetHandler("get -cal", NumberedList("cal", false));
    console.SetHandler("set -cal", NumberedList("cal", false));
  }
  if (k->secondsClock) {
    console.SetHandler(
        "set -sec", [](InstrumentConsole& c, const ConsoleCommand& command, ConsoleReply& reply) {
          long seconds = 0;
          // Exactly one non-negative decimal is accepted and stored as typed under "sec": "set
          // -sec 30" stores "30".
          const bool ok = command.words.size() == 3 && ReadIndex(command.words[2], &seconds);
          if (ok) c.SetSetting("sec", command.words[2]);
          reply.body = ok ? "OK" : "ERROR";
        });
  }
}

}  // namespace sim
