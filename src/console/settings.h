// Logger settings over the console: one parameter command per setting (each reads a setting
// into its SettingsSnapshot field or writes the field back), the snapshot of every setting a
// logger holds, its clock and the erasure of its logged data.
//
// Every parameter command takes (link, pointer to its value, direction): direction kGetSetting
// reads the instrument's value into *value, kSetSetting writes *value to the instrument. Results:
// 1 on success; kLinkNoCapability (-1) when the instrument lacks the command (nothing is sent);
// kLinkMissingArgument for a null value, kLinkInvalidArgument for another direction or a value
// that cannot be sent; otherwise a code of device_link.h (kLinkRefused for an "ERROR" answer,
// kLinkBadAnswer for one that does not read). Every exchange waits for ">" for 1100 ms.
// A text sent is cut to the field's limit, and a text holding a carriage return or a line feed
// is refused with kLinkInvalidArgument, so a value can never end or inject a console line.
// Successful reads and writes are logged at LOG_DETAIL, failures at LOG_ERROR, each with the
// elapsed milliseconds. A failing command leaves its field as it was unless it says otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/device_link.h"

inline constexpr int kGetSetting = 0;
inline constexpr int kSetSetting = 1;

// Settings bits: SettingsSnapshot::haveMask and the mask of DeviceSettings.
inline constexpr uint32_t kSetName = 0x1;
inline constexpr uint32_t kSetSn = 0x2;
inline constexpr uint32_t kSetVersion = 0x4;  // type and version; read only
inline constexpr uint32_t kSetTrait = 0x8;
inline constexpr uint32_t kSetWake = 0x10;
inline constexpr uint32_t kSetPorts = 0x20;
inline constexpr uint32_t kSetPadc = 0x40;
inline constexpr uint32_t kSetDeviceId = 0x80;
inline constexpr uint32_t kSetDataParam = 0x100;
inline constexpr uint32_t kSetRmode = 0x200;
inline constexpr uint32_t kSetRadio = 0x1C00;  // kRadioRch | kRadioRsch | kRadioRver
inline constexpr uint32_t kSetDepth = 0x2000;
inline constexpr uint32_t kSetSite = 0x4000;
inline constexpr uint32_t kSetLatitude = 0x8000;
inline constexpr uint32_t kSetLongitude = 0x10000;
inline constexpr uint32_t kSetTimeZone = 0x20000;
inline constexpr uint32_t kSetApn = 0x40000;
inline constexpr uint32_t kSetApnUser = 0x80000;
inline constexpr uint32_t kSetApnPasswd = 0x100000;
inline constexpr uint32_t kSetHost = 0x200000;
inline constexpr uint32_t kSetAuthKey = 0x400000;
inline constexpr uint32_t kSetIpPort = 0x800000;
inline constexpr uint32_t kSetReport = 0x1000000;
inline constexpr uint32_t kSetAdc30 = 0x2000000;
inline constexpr uint32_t kSetAdc15 = 0x4000000;
inline constexpr uint32_t kSetBuild = 0x8000000;
inline constexpr uint32_t kSetAll = 0x0FFFFFFF;  // bits 28 to 31 have no operation

// Trait word: bit 14 says the trait is known; the low byte is 255 minus the console's number.
inline constexpr uint32_t kTraitKnown = 0x4000;
inline constexpr uint32_t kTraitRadio = 0x1;  // a radio is fitted
inline constexpr uint32_t kTraitModem = 0x8;  // a cellular data modem (Rx70 only)

// Seconds from 1970-01-01 to 2000-01-01, the start of an instrument's clock count.
inline constexpr int64_t kTavoEpoch = 946684800;

// The name of one settings bit, as a backup and a message call it ("site", "passwd",
// "ADC30"); null for a bit with no setting (bits 28 to 31) or a value that is not one bit.
const char* SettingName(uint32_t bit);
// The names of the bits of `mask`, in bit order, separated by ", " ("" for 0).
std::string SettingNames(uint32_t mask);

// ---------------------------------------------------------------------------------------------
// Trait tests.

// -1 when the trait is not known, else 1 when a radio is fitted, else 0.
int HasRadioTrait(const SettingsSnapshot& snapshot);
// -1 when the trait is not known, else 1 for an Rx70 with a cellular modem, else 0. The modem
// commands (APN, APN user and password, host, authkey, IP port) run only when this gives 1.
int HasModemTrait(const SettingsSnapshot& snapshot);

// ---------------------------------------------------------------------------------------------
// The parameter commands. "needs" names the capability bit (kCap*) or trait test.

// Console device name ("-i"). Set: the name must pass CheckDeviceName (its code otherwise); an
// old console's prompt counts as done. Get: an empty answer gives kLinkEmptyName at once.
int NameCommand(DeviceLink& link, std::array<char, kDeviceNameSize>* name, int direction);
// Serial number ("-sn"), at most 15 characters. Set needs the new console. Get repeats up to
// `tries` times until the answer holds a text.
int SNCommand(DeviceLink& link, std::array<char, kSnSize>* sn, int direction);
// Measurement interval ("-w"), needs kCapWake. A negative value is not sent.
int WakeCommand(DeviceLink& link, int32_t* wake, int direction);
// Port configuration ("-ports", five numbers), needs kCapPorts. Without it a get zeroes the
// five values. A number outside 0..255 is stored as 255.
int PortsCommand(DeviceLink& link, std::array<uint8_t, 5>* ports, int direction);
// PADC rate in Hz, needs kCapWake: "-padc" on the new console, "set -p"/"hertz" on the old one,
// which knows it only above version 1.64 (value -1 and kLinkNoCapability below).
int PADCCommand(DeviceLink& link, int32_t* padc, int direction);
// Device ID ("-devid"), at most 8 characters; needs kCapSiteGroup.
int DeviceIDCommand(DeviceLink& link, std::array<char, kDeviceIdSize>* deviceId, int direction);
// Data parameter ("-data"), needs kCapDataParam.
int DataParameterCommand(DeviceLink& link, int32_t* dataParam, int direction);
// Radio mode ("-r"), needs kCapRmode. A zK3 is always mode 16: nothing is sent, a get stores 16.
int RmodeCommand(DeviceLink& link, int32_t* rmode, int direction);
// Port depths ("-depth", five numbers), needs kCapSiteGroup; without it the values stay.
int DepthCommand(DeviceLink& link, std::array<uint8_t, 5>* depth, int direction);
// Site name ("-site"), at most 25 characters; needs kCapSiteGroup.
int SiteCommand(DeviceLink& link, std::array<char, kSiteSize>* site, int direction);
// Latitude and longitude in degrees ("-lat", "-long"), need kCapPosition. Setting 0 clears the
// position on the instrument. A get that finds no number gives kLinkEmptyAnswer.
int LatitudeCommand(DeviceLink& link, double* latitude, int direction);
int LongitudeCommand(DeviceLink& link, double* longitude, int direction);
// Time zone in quarter hours ("-tz"), needs kCapSiteGroup. Setting -2 sets (and stores) the
// host's own UTC offset, summer time included.
int TimeZoneCommand(DeviceLink& link, int32_t* timeZone, int direction);
// Cellular modem settings; need HasModemTrait 1. Texts at most 35 characters (host 63).
int APNCommand(DeviceLink& link, std::array<char, kApnSize>* apn, int direction);
int APNUserCommand(DeviceLink& link, std::array<char, kApnSize>* apnUser, int direction);
int APNPasswdCommand(DeviceLink& link, std::array<char, kApnSize>* apnPasswd, int direction);
int HostCommand(DeviceLink& link, std::array<char, kHostSize>* host, int direction);
// Authkey of 32 hexadecimal digits. Set: anything else is kLinkInvalidArgument with nothing
// sent (the value is cut to 32 characters in place). Get falls back to "get -teakey" when
// "get -authkey" is refused.
int AuthKeyCommand(DeviceLink& link, std::array<char, kAuthKeySize>* authKey, int direction);
// Remote IP port ("-ipport"); a get that finds no number gives kLinkEmptyAnswer.
int IPPortCommand(DeviceLink& link, int32_t* ipPort, int direction);
// Report mode ("-report"), needs kCapSiteGroup.
int ReportCommand(DeviceLink& link, int32_t* report, int direction);
// Build text ("-build"), at most 16 characters; needs kCapBuild.
int TavoBuildCommand(DeviceLink& link, std::array<char, kBuildSize>* build, int direction);

// Trait word. Get: a Waypost is 0x4001 without asking; with kCapTrait "get -trait"; without it
// the trait is worked out from the radio (0x4000 without kCapRadio, 0x4001 on a radio link,
// else whether "get -rver" finds a radio; 0 is returned when that check itself failed). Set
// needs kCapSiteGroup (kLinkSettingRefused otherwise) and sends 255 minus the low byte.
int TraitCommand(DeviceLink& link, uint32_t* trait, int direction);

// ADC calibration table 1 ("-adc30") or 2 ("-adc15"), five slope/offset pairs and a check value
// (the sum of the factors modulo 256); with kCapAdcShort only the first pair. Needs kCapAdc.
// Get: a factor of 0 or of 255 and more is stored clamped and, like a wrong check value, gives
// kLinkNoCapability (the table is "not valid"). Null slopes or offsets: kLinkMissingArgument;
// another table: kLinkInvalidArgument.
int ADCcalCommand(DeviceLink& link, int table, std::array<uint8_t, 5>* slopes,
                  std::array<uint8_t, 5>* offsets, int direction);

// The logger's radio: hopping channel (kRadioRch), destination address (kRadioRsch) and radio
// firmware version (kRadioRver), as named by *mask; each value pointer may be null (not
// wanted). Needs kCapRadio (mask 0, kLinkNoCapability). Over a radio link only a get is possible
// (kLinkSettingRefused for a set) and the values come from the computer's modem; the old console
// is passed through to its modem with "term". *mask receives the values done. Returns 1,
// kLinkPartial (some done), kLinkNoRadio, 0 (no radio answered), kLinkBadAnswer (answers that
// never read, nothing done), or an exchange code. A value read on a later attempt counts as done.
int MSRadioCommand(DeviceLink& link, int32_t* rch, int32_t* rsch, std::array<char, kRverSize>* rver,
                   int direction, uint32_t* mask);

// ---------------------------------------------------------------------------------------------
// Snapshot, clock and data erase.

// The settings bits whose commands this instrument takes, judged from its capabilities and
// trait (the modem and radio bits only when the trait is known to allow them).
uint32_t SupportedSettings(const SettingsSnapshot& snapshot);

// The settings a set can write back from `snapshot`: those it holds and its instrument takes,
// without the read-only ones (type and version, radio version) and without the trait where the
// instrument cannot set it.
uint32_t WritableSettings(const SettingsSnapshot& snapshot);

// Reads (direction kGetSetting) or writes (kSetSetting) the settings *mask names. A set first
// copies *snapshot over the link's snapshot, so the saved capabilities decide what is sent; at
// its end (whatever the outcome) the link's snapshot gets the running instrument's type,
// version and capabilities back, and its name, serial number and device ID unless written. A
// get reads type and version first when the link does not know them, and the trait when radio
// bits are asked without it; at the end the link's haveMask gains what was read and the whole
// link snapshot is copied into *snapshot. A lost answer on a cable link logs in again (up to
// `tries` times per setting) and retries the setting; a radio link gives up with kLinkNoAnswer.
// *mask receives the settings done. Returns 1, kLinkPartial (some settings failed),
// kLinkNoCapability (nothing done), kLinkMissingArgument, kLinkInvalidArgument,
// kLinkCancelled, kLinkNotSupported (an old console below 1.10), kLinkNoAnswer, or kLinkEcho,
// kLinkRelay, kLinkEmptyName, which stop the whole run at once. *mask holds the settings done
// on every outcome, a cancel included.
int DeviceSettings(DeviceLink& link, SettingsSnapshot* snapshot, uint32_t* mask, int direction);

// The instrument's clock as seconds since 2000-01-01 in its local time ("TavoSeconds"). Needs
// kCapClock (*value -1, kLinkNoCapability). Set: a given non-zero *value is the time to set;
// otherwise the host's local time now is set and *value (when given) receives it. Without
// kCapTavoSeconds the time of day and the date go in two lines; both are sent, and a refused
// time of day fails the set even when the date took. Get: *value (required) receives the
// instrument's time, -1 on failure. Returns 1, kLinkBadAnswer, kLinkInvalidArgument (a seconds
// count outside 0..2^31-1), or an exchange code.
int DeviceTime(DeviceLink& link, int64_t* value, int direction);

// TavoSeconds of a host time (seconds since 1970 UTC) with the host's UTC offset in seconds.
inline int64_t TavoSecondsOf(int64_t unixSeconds, int32_t utcOffset) {
  return unixSeconds + utcOffset - kTavoEpoch;
}

// Confirms the erasure of the logged data after checking that the attached instrument's name
// is the snapshot's name. Returns 1, kLinkIdentity (name unreadable or different: "yes" is not
// sent), kLinkDataFlashBroken, kLinkBadAnswer, or an exchange code.
int EraseData(DeviceLink& link);
