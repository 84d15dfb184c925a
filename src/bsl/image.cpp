// TI-TXT files in and out of the session's packed image text.
//
// The loader works on the file as one text (up to its first NUL byte, the way a C string copy of
// it would end) and never trusts a count or an address from it: the output buffer is sized
// from the text itself, every header is bounded by its section, and addresses that the packed
// form cannot hold are refused.
#include "bsl/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bsl/bsl.h"
#include "log/log.h"
#include "session/instrument_types.h"

namespace {

constexpr const char* kTag = "TavoBSL";

constexpr uint32_t kVectorFirst = 0xFFE0;
constexpr uint32_t kVectorLast = 0xFFFE;
// Sections starting in here are the protected area that erase leaves alone; they are dropped.
constexpr uint32_t kSkipAbove = 63999;
constexpr uint32_t kSkipBelow = 65023;
// "@%05X" must stay six characters: upload reads exactly that many.
constexpr uint32_t kLargestAddress = 0xFFFFF;
constexpr size_t kHeaderSize = 6;
constexpr size_t kDumpLineDigits = 32;
// The largest text an image of the whole 20-bit address space could take as TI-TXT: every byte
// as two digits and a blank, a line end for every 16 bytes, with room for loose spacing and
// section headers. Anything larger is not an image, however it starts.
constexpr size_t kMaxFileBytes = size_t{16} << 20;

bool IsHex(char c) {
  return HexDigitValue(c) >= 0;
}

int LastError() {
  return errno != 0 ? -errno : -EIO;
}

// Reads the file as long as its end position says, no more: a device or a file that never ends
// cannot make the loader read without bound. The first byte is looked at before the rest is
// read, so a large file of anything else is refused at once. 1, kBslInvalidFile (first byte not
// "@", `silent` set), -EFBIG for a file larger than kMaxFileBytes, kBslNoMemory, or the negated
// errno of a failed seek or read.
int ReadWhole(std::FILE* file, std::string& content, bool& silent) {
  errno = 0;
  if (std::fseek(file, 0, SEEK_END) != 0) return LastError();
  const long size = std::ftell(file);
  if (size < 0) return LastError();
  if (static_cast<unsigned long>(size) > kMaxFileBytes) return -EFBIG;
  if (std::fseek(file, 0, SEEK_SET) != 0) return LastError();
  const int first = std::fgetc(file);
  if (first != '@') {
    if (std::ferror(file)) return LastError();
    silent = true;
    return kBslInvalidFile;
  }
  if (std::fseek(file, 0, SEEK_SET) != 0) return LastError();
  try {
    content.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return kBslNoMemory;
  } catch (const std::length_error&) {
    return kBslNoMemory;
  }
  size_t got = 0;
  while (got < content.size()) {
    const size_t n = std::fread(content.data() + got, 1, content.size() - got, file);
    if (n == 0) break;
    got += n;
  }
  if (std::ferror(file)) return LastError();
  content.resize(got);  // a file that shrank meanwhile gives what it still had
  return 1;
}

// Opens `path` for reading only when it is a regular file: a directory, a FIFO (whose open would
// wait for a writer for ever) or a device is refused before anything blocks. 0 with `*file`
// set, or the errno: EISDIR for a directory, ESPIPE for any other file that is not regular.
int OpenRegularFile(const char* path, std::FILE** file) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = ESPIPE;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error == 0) {
    *file = fdopen(fd, "rb");
    if (*file != nullptr) return 0;
    error = errno;
  }
  close(fd);
  return error != 0 ? error : EIO;
}

// Reads the address after a section's "@" the way "@%x" does (leading blanks, an optional 0x),
// but only on the header's own line and without overflow: "@" alone on a line has no address,
// even when the next line starts with hex digits. False when there is no number or the number
// does not fit five hex digits.
bool ReadAddress(const char* p, const char* end, uint32_t& address) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHex(p[2])) p += 2;
  if (p >= end || !IsHex(*p)) return false;
  uint64_t value = 0;
  for (; p < end && IsHex(*p); ++p) {
    value = value * 16 + static_cast<uint64_t>(HexDigitValue(*p));
    if (value > kLargestAddress) return false;
  }
  address = static_cast<uint32_t>(value);
  return true;
}

// Appends one section at bsl.loadCursor: the header, then each group of four hex digits
// d0 d1 d2 d3 as d2 d3 d0 d1, a last partial group filled up with 'F'.
void AppendSection(HostBSL& bsl, uint32_t address, const char* data, const char* end) {
  char* out = bsl.loadCursor;
  std::array<char, kHeaderSize + 1> header{};
  std::snprintf(header.data(), header.size(), "@%05X", static_cast<unsigned>(address));
  std::memcpy(out, header.data(), kHeaderSize);
  out += kHeaderSize;
  std::array<char, 4> group{};
  size_t filled = 0;
  auto store = [&] {
    *out++ = group[2];
    *out++ = group[3];
    *out++ = group[0];
    *out++ = group[1];
  };
  for (const char* p = data; p < end; ++p) {
    if (!IsHex(*p)) continue;
    group[filled++] = *p;
    if (filled == group.size()) {
      store();
      filled = 0;
    }
  }
  if (filled > 0) {
    for (size_t i = filled; i < group.size(); ++i) group[i] = 'F';
    store();
  }
  *out = '\0';
  bsl.loadCursor = out;
}

// Reads the words of a vector section into `vectors` from index (address - 0xFFE0) / 2. False
// when the section ends in a partial word.
bool ParseVectors(uint32_t address, const char* data, const char* end,
                  std::array<uint32_t, kBslVectorCount>& vectors) {
  size_t index = (address - kVectorFirst) / 2;
  std::array<int, 4> digit{};
  size_t filled = 0;
  for (const char* p = data; p < end; ++p) {
    const int value = HexDigitValue(*p);
    if (value < 0) continue;
    digit[filled++] = value;
    if (filled < digit.size()) continue;
    filled = 0;
    const uint32_t word =
        static_cast<uint32_t>(digit[2] << 12 | digit[3] << 8 | digit[0] << 4 | digit[1]);
    if (index < vectors.size()) vectors[index] = word;
    ++index;
  }
  return filled == 0;
}

// The label a file's path gives: its name without folder and ".txt", cut to 64 characters.
std::array<char, kBslLabelSize + 1> LabelOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  std::array<char, kBslLabelSize + 1> label{};
  std::snprintf(label.data(), label.size(), "%s", name);
  if (char* txt = std::strstr(label.data(), ".txt")) *txt = '\0';
  return label;
}

// Label, version and target from the file's path.
void DeriveIdentity(HostBSL& bsl, const char* path) {
  std::array<char, kBslLabelSize + 1> label = LabelOf(path);
  const int target = BSLKindFromFileName(path);
  if (target >= 0) bsl.firmwareTarget = static_cast<uint8_t>(target);

  // Up to 11 digits after the first space or '-'; more than a 32-bit version can hold
  // saturates rather than wrapping into a small or negative number.
  uint64_t version = 0;
  const char* sep = label.data() + std::strcspn(label.data(), " -");
  if (*sep != '\0') {
    int digits = 0;
    for (const char* p = sep + 1; *p != '\0' && digits < 11; ++p) {
      if (*p < '0' || *p > '9') continue;
      version = version * 10 + static_cast<uint64_t>(*p - '0');
      ++digits;
    }
  }
  bsl.firmwareVersion = version > INT32_MAX ? INT32_MAX : static_cast<int32_t>(version);

  if (char* dash = std::strrchr(label.data(), '-')) {
    const bool digitBefore = dash > label.data() && dash[-1] >= '0' && dash[-1] <= '9';
    const bool digitAfter = dash[1] >= '0' && dash[1] <= '9';
    if (digitBefore && digitAfter) *dash = '.';
  }
  bsl.firmwareLabel = label;
}

// Parses `text` (first `length` characters, which hold no NUL) into a new packed buffer and
// vector table. 1, kBslInvalidFile or kBslNoMemory; `silent` is set for the two rejections that
// are not logged.
int ParseTiText(HostBSL& bsl, const char* text, size_t length, std::unique_ptr<char[]>& packed,
                std::array<uint32_t, kBslVectorCount>& vectors, bool& silent) {
  const char* q = static_cast<const char*>(std::memchr(text, 'q', length));
  if (length == 0 || text[0] != '@' || q == nullptr) {
    silent = true;
    return kBslInvalidFile;
  }

  // Every section costs at most its header and three fill digits beyond its own hex digits.
  size_t sections = 0;
  size_t digits = 0;
  for (const char* p = text; p < q; ++p) {
    if (*p == '@') ++sections;
    if (IsHex(*p)) ++digits;
  }
  try {
    packed = std::make_unique<char[]>(sections * (kHeaderSize + 3) + digits + 1);
  } catch (const std::bad_alloc&) {
    return kBslNoMemory;
  }
  bsl.loadCursor = packed.get();
  vectors.fill(0xFFFF);
  bool sawVectors = false;

  for (const char* at = text; at < q;) {
    const char* next =
        static_cast<const char*>(std::memchr(at + 1, '@', static_cast<size_t>(q - at - 1)));
    const char* sectionEnd = next != nullptr ? next : q;
    uint32_t address = 0;
    if (!ReadAddress(at + 1, sectionEnd, address)) return kBslInvalidFile;
    // The header's line must end inside its own section; a line feed further on would put the
    // data start behind the section end.
    const char* lf =
        static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(sectionEnd - at)));
    if (lf == nullptr) return kBslInvalidFile;
    const char* data = lf + 1;
    if (address >= kVectorFirst && address <= kVectorLast) {
      sawVectors = true;
      if (!ParseVectors(address, data, sectionEnd, vectors)) return kBslInvalidFile;
    } else if (address > kSkipAbove && address < kSkipBelow) {
      // protected area: dropped
    } else {
      // The packed section holds its digits in whole words; data running past the last
      // five-digit address would wrap to the bottom of the flash on the device.
      size_t sectionDigits = 0;
      for (const char* p = data; p < sectionEnd; ++p) sectionDigits += IsHex(*p) ? 1 : 0;
      const uint64_t bytes = (sectionDigits + 3) / 4 * 2;
      if (address + bytes > uint64_t{kLargestAddress} + 1) return kBslInvalidFile;
      AppendSection(bsl, address, data, sectionEnd);
    }
    at = sectionEnd;
  }
  return sawVectors ? 1 : kBslInvalidFile;
}

}  // namespace

int BSLKindFromWord(const char* word) {
  if (word == nullptr) return -1;
  std::array<char, kBslLabelSize + 1> upper{};
  for (size_t i = 0; word[i] != '\0' && i + 1 < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
  }
  for (int type = kFirstKnownType; type <= kLastKnownType; ++type) {
    if (std::strcmp(upper.data(), InstrumentTypeCode(type)) == 0) return type;
  }
  if (std::strcmp(upper.data(), "7QA") == 0 || std::strcmp(upper.data(), "7QB") == 0) {
    return kTypeDigitalSensor;
  }
  return -1;
}

int BSLKindFromFileName(const char* path) {
  if (path == nullptr) return -1;
  std::array<char, kBslLabelSize + 1> label = LabelOf(path);
  label[std::strcspn(label.data(), " -_")] = '\0';
  return BSLKindFromWord(label.data());
}

int BSLLoadTIFile(HostBSL& bsl, const char* path) {
  const uint32_t start = MsClock();
  if (path == nullptr) {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLLoadTIFile failed with error %d (%d ms)",
             kBslMissingArgument, ElapsedSince(start));
    return kBslMissingArgument;
  }
  std::FILE* file = nullptr;
  const int error = OpenRegularFile(path, &file);
  if (error != 0) {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLLoadTIFile got error %d trying to open datafile %s",
             error, path);
    return -error;
  }
  std::string content;
  bool silent = false;
  int result = ReadWhole(file, content, silent);
  std::fclose(file);

  std::unique_ptr<char[]> packed;
  std::array<uint32_t, kBslVectorCount> vectors{};
  if (result == 1) {
    // The file is taken as text: a NUL byte ends it, as it would end a C string copy of it.
    const size_t length = std::strlen(content.c_str());
    result = ParseTiText(bsl, content.data(), length, packed, vectors, silent);
  }
  bsl.loadCursor = nullptr;
  if (result == 1 && packed[0] == '\0') {
    // Only vectors, or only data in the bootloader's own area: flashing it would erase the
    // device and write nothing back.
    result = kBslInvalidFile;
  }

  if (result == 1) {
    bsl.imageText = std::move(packed);
    bsl.imageLength = static_cast<uint32_t>(std::strlen(bsl.imageText.get()));
    bsl.imageOwned = true;
    bsl.vectors = vectors;
    DeriveIdentity(bsl, path);
    LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLLoadTIFile loaded file %s (%d ms)", path,
             ElapsedSince(start));
    return 1;
  }
  if (silent) return result;
  if (result == kBslInvalidFile) {
    LogPrint(bsl.bslLog, LOG_INFO, kTag,
             "BSLLoadTIFile: file %s is not a valid TI-Text file (%d ms)", path,
             ElapsedSince(start));
  } else {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLLoadTIFile failed with error %d (%d ms)", result,
             ElapsedSince(start));
  }
  return result;
}

int BSLWriteTIFile(HostBSL& bsl, const char* path) {
  const uint32_t start = MsClock();
  if (path == nullptr) {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLWriteTIFile failed with error %d (%d ms)",
             kBslMissingArgument, ElapsedSince(start));
    return kBslMissingArgument;
  }
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    const int error = errno;
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLWriteTIFile got error %d trying to open datafile %s",
             error, path);
    return -error;
  }

  std::string out;
  int result = 1;
  try {
    const char* text = bsl.imageText.get();
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    out.reserve(length + length / kDumpLineDigits + 128);
    size_t lineDigits = 0;
    for (size_t i = 0; i < length;) {
      if (text[i] == '@') {
        const size_t header = std::min(kHeaderSize, length - i);
        out.append(text + i, header);
        out += '\n';
        i += header;
        lineDigits = 0;
        continue;
      }
      out += text[i++];
      if (++lineDigits == kDumpLineDigits) {
        out += '\n';
        lineDigits = 0;
      }
    }
    std::array<char, 16> field{};
    std::snprintf(field.data(), field.size(), "\n@%X\n", static_cast<unsigned>(kVectorFirst));
    out += field.data();
    for (size_t i = 0; i < bsl.vectors.size(); ++i) {
      std::snprintf(field.data(), field.size(), "%04X", static_cast<unsigned>(bsl.vectors[i]));
      out += field.data();
      if (i % 8 == 7) out += '\n';
    }
  } catch (const std::bad_alloc&) {
    result = kBslNoMemory;
  }

  // A dump that did not reach the disk must not be reported as written.
  if (result == 1 && std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
    result = LastError();
  }
  if (std::fclose(file) != 0 && result == 1) result = LastError();
  if (result != 1) {
    LogPrint(bsl.bslLog, LOG_ERROR, kTag, "BSLWriteTIFile failed with error %d (%d ms)", result,
             ElapsedSince(start));
    return result;
  }
  LogPrint(bsl.bslLog, LOG_INFO, kTag, "BSLWriteTIFile wrote file %s (%d ms)", path,
           ElapsedSince(start));
  return 1;
}

std::vector<ImageSection> BSLImageSections(const HostBSL& bsl) {
  std::vector<ImageSection> sections;
  const char* text = bsl.imageText.get();
  if (text == nullptr) return sections;
  for (const char* p = text; *p != '\0';) {
    if (*p != '@') {
      if (!sections.empty()) ++sections.back().characters;
      ++p;
      continue;
    }
    uint32_t address = 0;
    const char* digit = p + 1;
    for (; digit < p + kHeaderSize && IsHex(*digit); ++digit) {
      address = address * 16 + static_cast<uint32_t>(HexDigitValue(*digit));
    }
    sections.push_back({address, 0});
    p = digit;
  }
  return sections;
}

namespace {

struct Area {
  uint64_t start;
  uint64_t end;  // exclusive
};

constexpr uint32_t kEraseSegment = 512;
constexpr uint32_t kProtectedLow = 0xFA00;
constexpr uint32_t kProtectedHigh = 0x10000;
constexpr uint32_t kVectorSegmentData = 0xFE00;  // the top segment, below the vector table

// The cells BSLEraseFlash leaves erased: the walk it makes, segment by segment, merged into
// runs.
std::vector<Area> ErasedMainFlash(uint32_t start, uint32_t end) {
  std::vector<Area> areas;
  if (start >= kProtectedLow && start < kProtectedHigh) return areas;
  for (uint64_t address = start; address < end;) {
    const uint64_t first = address - address % kEraseSegment;
    const uint64_t last = first + kEraseSegment;
    if (!areas.empty() && areas.back().end >= first) {
      areas.back().end = std::max(areas.back().end, last);
    } else {
      areas.push_back({std::max<uint64_t>(first, start), last});
    }
    address += kEraseSegment;
    if (address >= kProtectedLow && address < kProtectedHigh) address = kProtectedHigh;
  }
  // A segment erase never reaches into the bootloader's area.
  for (auto& area : areas) {
    if (area.start < kProtectedLow && area.end > kProtectedLow) area.end = kProtectedLow;
  }
  return areas;
}

}  // namespace

int BSLCheckImageMap(const HostBSL& bsl, uint32_t flashStart, uint32_t flashEnd,
                     bool extendedMemory, uint32_t infoStart, uint32_t infoSegments,
                     uint32_t infoSegmentSize, ImageSection* outside) {
  if (!bsl.imageText) return kBslMissingArgument;
  std::vector<Area> allowed = ErasedMainFlash(flashStart, flashEnd);
  allowed.push_back({infoStart, uint64_t{infoStart} + uint64_t{infoSegments} * infoSegmentSize});
  allowed.push_back({kVectorSegmentData, kVectorFirst});
  const uint64_t top = extendedMemory ? uint64_t{kLargestAddress} + 1 : kProtectedHigh;
  for (const ImageSection& section : BSLImageSections(bsl)) {
    const uint64_t begin = section.start;
    const uint64_t end = begin + (uint64_t{section.characters} + 1) / 2;
    bool inside = end <= top;
    if (inside) {
      inside = false;
      for (const Area& area : allowed) inside = inside || (begin >= area.start && end <= area.end);
    }
    if (!inside) {
      if (outside != nullptr) *outside = section;
      return kBslOutOfRange;
    }
  }
  return 1;
}
