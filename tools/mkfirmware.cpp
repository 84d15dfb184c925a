// mkfirmware: makes stand-in firmware images as TI-TXT files, reproducibly.
//
//   mkfirmware --kind 10 --version 4.00 --out "firmware/7QA_7QB 4.00.txt"
//   mkfirmware --kind RX70 --version 2.05 --out "Rx70 2.05.txt"
//   mkfirmware --kind 14 --version 1.10 --high 4096 --out "PX 1.10.txt"
//
// An image fills the kind's main flash from its first address with pseudo-random "code" (the
// same seed gives the same bytes on every machine), carries an identity block (kind word,
// version, CRC over the application area; see firmware/identity.h) and 16 interrupt vectors
// whose reset vector points at the start of the image. The digital sensor's image has by default
// the exact shape of the built-in one: 0x8000-0xF9FF and 0xFE00-0xFFDF, with packed text whose
// character codes add up to a given sum.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "firmware/identity.h"
#include "session/instrument_types.h"

namespace {

constexpr uint32_t kIdentityOffset = 0x100;  // block position behind the start of the image
constexpr uint32_t kBuiltinSum = 3641696;    // character-code sum of the built-in packed text
constexpr uint32_t kTailStart = 0xFE00;
constexpr uint32_t kTailBytes = 0xFFE0 - kTailStart;
constexpr uint32_t kHighStart = 0x10000;

// Deterministic on every platform (std::uniform_int_distribution is not).
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t state_;
};

struct Section {
  uint32_t start;
  std::vector<uint8_t> bytes;
  uint32_t End() const { return start + static_cast<uint32_t>(bytes.size()); }
};

// Character codes of a byte as two upper-case hex digits.
uint32_t DigitSum(uint8_t byte) {
  auto code = [](uint32_t digit) { return digit < 10 ? '0' + digit : 'A' + digit - 10; };
  return code(byte >> 4u) + code(byte & 0xFu);
}

// Character-code sum of the packed text the loader makes of these sections ("@%05X" headers,
// four digits a word; the digits of a byte do not depend on the byte order).
uint32_t PackedSum(const std::vector<Section>& sections) {
  uint32_t sum = 0;
  for (const Section& s : sections) {
    std::array<char, 16> header{};
    std::snprintf(header.data(), header.size(), "@%05X", static_cast<unsigned>(s.start));
    for (const char* p = header.data(); *p != '\0'; ++p) sum += static_cast<unsigned char>(*p);
    for (uint8_t b : s.bytes) sum += DigitSum(b);
  }
  return sum;
}

struct Image {
  std::vector<Section> sections;
  std::array<uint16_t, 16> vectors{};
  uint32_t identityAddress = 0;
};

uint8_t ByteAt(const Image& image, uint32_t address) {
  for (const Section& s : image.sections) {
    if (address >= s.start && address < s.End()) return s.bytes[address - s.start];
  }
  return 0xFF;
}

uint8_t* BytePtr(Image& image, uint32_t address) {
  for (Section& s : image.sections) {
    if (address >= s.start && address < s.End()) return &s.bytes[address - s.start];
  }
  return nullptr;
}

// Moves the bytes of `region` (addresses) one by one towards a total digit sum of `wanted`,
// keeping their values pseudo-random where they need not change. False when out of reach.
bool Balance(Image& image, const std::vector<uint32_t>& region, uint32_t wanted, SplitMix64& rng) {
  // Byte values by their digit sum (96 for "00" up to 140 for "FF"; 128 and 129 do not occur).
  std::map<uint32_t, std::vector<uint8_t>> bySum;
  for (uint32_t v = 0; v < 256; ++v) bySum[DigitSum(static_cast<uint8_t>(v))].push_back(v);
  int64_t current = 0;
  for (uint32_t a : region) current += DigitSum(*BytePtr(image, a));
  for (uint32_t a : region) {
    if (current == wanted) return true;
    uint8_t* b = BytePtr(image, a);
    const int64_t mine = DigitSum(*b);
    int64_t target = std::clamp<int64_t>(mine + (static_cast<int64_t>(wanted) - current), 96, 140);
    if (bySum.find(static_cast<uint32_t>(target)) == bySum.end()) target = target < 128 ? 127 : 130;
    const auto& choices = bySum[static_cast<uint32_t>(target)];
    *b = choices[rng.Below(static_cast<uint32_t>(choices.size()))];
    current += target - mine;
  }
  return current == wanted;
}

struct Options {
  std::string kind;
  std::string version;
  std::string out;
  std::string kindWord;
  uint64_t seed = 0;
  int64_t low = -1;   // bytes from the first main flash address
  int64_t tail = -1;  // bytes from 0xFE00
  int64_t high = -1;  // bytes from 0x10000
  int64_t sum = -1;   // character-code sum of the packed text; 0 leaves it free
};

int ParseKind(const std::string& text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!text.empty() && std::all_of(text.begin(), text.end(), digit)) {
    if (text.size() > 2) return 0;
    const int n = std::stoi(text);
    return n >= kFirstKnownType && n <= kLastKnownType ? n : 0;
  }
  return InstrumentTypeFromCode(text.c_str());
}

// "4.00" -> 400, "2.05" -> 205.
bool ParseVersion(const std::string& text, uint32_t& version) {
  unsigned major = 0, minor = 0, patch = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%3u.%1u%1u%c", &major, &minor, &patch, &end) != 3) return false;
  version = major * 100 + minor * 10 + patch;
  return true;
}

bool WriteTiTxt(const Image& image, const std::string& path) {
  std::string text;
  std::array<char, 16> field{};
  auto section = [&](uint32_t start, const uint8_t* bytes, size_t count) {
    std::snprintf(field.data(), field.size(), start > 0xFFFF ? "@%05X\n" : "@%04X\n",
                  static_cast<unsigned>(start));
    text += field.data();
    for (size_t i = 0; i < count; ++i) {
      std::snprintf(field.data(), field.size(), "%02X", bytes[i]);
      text += field.data();
      text += (i % 16 == 15 || i + 1 == count) ? '\n' : ' ';
    }
  };
  for (const Section& s : image.sections) section(s.start, s.bytes.data(), s.bytes.size());
  std::array<uint8_t, 32> vectorBytes{};
  for (size_t i = 0; i < image.vectors.size(); ++i) {
    vectorBytes[2 * i] = static_cast<uint8_t>(image.vectors[i]);
    vectorBytes[2 * i + 1] = static_cast<uint8_t>(image.vectors[i] >> 8);
  }
  section(fwid::kVectorStart, vectorBytes.data(), vectorBytes.size());
  text += "q\n";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

int Make(const Options& options) {
  const int kind = ParseKind(options.kind);
  if (kind == kTypeUnknown) {
    std::fprintf(stderr, "mkfirmware: unknown kind %s\n", options.kind.c_str());
    return 2;
  }
  uint32_t version = 0;
  if (!ParseVersion(options.version, version)) {
    std::fprintf(stderr, "mkfirmware: version %s is not of the form 4.00\n",
                 options.version.c_str());
    return 2;
  }
  InstrumentInfo info;
  FillInstrumentInfo(kind, version, &info);
  const bool sensor = kind == kTypeDigitalSensor;

  // Main flash below the protected area, the piece between it and the vectors, and (large
  // kinds) the flash above 0xFFFF.
  const uint32_t lowEnd = std::min<uint32_t>(info.flashEnd + 1, fwid::kProtectedStart);
  const uint32_t lowRoom = lowEnd > info.flashStart ? lowEnd - info.flashStart : 0;
  const uint32_t highRoom =
      info.extendedMemory && info.flashEnd > kHighStart ? info.flashEnd - kHighStart : 0;
  const uint32_t low = static_cast<uint32_t>(options.low >= 0 ? options.low
                                             : sensor         ? lowRoom
                                                              : 8192);
  const uint32_t tail = static_cast<uint32_t>(options.tail >= 0 ? options.tail
                                              : sensor          ? kTailBytes
                                                                : 0);
  const uint32_t high = static_cast<uint32_t>(options.high >= 0          ? options.high
                                              : info.extendedMemory != 0 ? 4096
                                                                         : 0);
  const int64_t sum = options.sum >= 0 ? options.sum : sensor ? kBuiltinSum : 0;
  if (low < kIdentityOffset + 2 * fwid::kBlockSize || low > lowRoom || (low & 1) != 0 ||
      tail > kTailBytes || (tail & 1) != 0 || high > highRoom || (high & 1) != 0) {
    std::fprintf(stderr, "mkfirmware: sizes do not fit the memory map of kind %d\n", kind);
    return 2;
  }

  const uint64_t seed =
      options.seed != 0 ? options.seed
                        : 0x7A5BF00Dull * 1000003u + static_cast<uint64_t>(kind) * 10007u + version;
  SplitMix64 rng(seed);
  Image image;
  image.sections.push_back({info.flashStart, std::vector<uint8_t>(low)});
  if (tail > 0) image.sections.push_back({kTailStart, std::vector<uint8_t>(tail)});
  if (high > 0) image.sections.push_back({kHighStart, std::vector<uint8_t>(high)});
  for (Section& s : image.sections) {
    for (uint8_t& b : s.bytes) b = rng.Byte();
  }
  // Reset into the start of the image; the other handlers somewhere in its first part.
  for (size_t i = 0; i + 1 < image.vectors.size(); ++i) {
    image.vectors[i] = static_cast<uint16_t>(info.flashStart + 2 * rng.Below(low / 2));
  }
  image.vectors.back() = static_cast<uint16_t>(info.flashStart);

  fwid::Identity id;
  const std::string word = !options.kindWord.empty() ? options.kindWord
                           : sensor                  ? "7QA/7QB"
                                                     : InstrumentTypeCode(kind);
  std::snprintf(id.kindWord.data(), id.kindWord.size(), "%s", word.c_str());
  id.version = static_cast<uint16_t>(version);
  id.target = static_cast<uint16_t>(kind);
  id.crcStart = info.flashStart;
  id.crcEnd = image.sections.back().End();
  image.identityAddress = info.flashStart + kIdentityOffset;

  auto place = [&](uint16_t crc) {
    id.crc = crc;
    const auto block = fwid::EncodeBlock(id);
    for (size_t i = 0; i < block.size(); ++i) {
      *BytePtr(image, image.identityAddress + static_cast<uint32_t>(i)) = block[i];
    }
  };
  auto crcNow = [&] {
    return fwid::ComputeCrc([&](uint32_t a) { return ByteAt(image, a); }, image.identityAddress,
                            id.crcStart, id.crcEnd);
  };
  place(0);

  if (sum > 0) {
    // The CRC's own digits count in the sum, and the balancing bytes count in the CRC: try the
    // CRC digit sums one by one (and fresh balancing bytes) until the CRC comes out with the
    // digit sum that was assumed.
    std::vector<uint32_t> region;
    const uint32_t regionEnd = info.flashStart + low;
    const uint32_t regionStart = std::max<uint32_t>(regionEnd - std::min<uint32_t>(low / 2, 8192),
                                                    image.identityAddress + fwid::kBlockSize);
    for (uint32_t a = regionStart; a < regionEnd; ++a) region.push_back(a);
    const std::vector<uint8_t> original = [&] {
      std::vector<uint8_t> bytes;
      for (uint32_t a : region) bytes.push_back(ByteAt(image, a));
      return bytes;
    }();
    bool done = false;
    for (uint32_t salt = 0; salt < 64 && !done; ++salt) {
      for (uint32_t crcSum = 192; crcSum <= 280 && !done; ++crcSum) {
        for (size_t i = 0; i < region.size(); ++i) *BytePtr(image, region[i]) = original[i];
        place(0);
        SplitMix64 balanceRng(seed ^ (static_cast<uint64_t>(salt) << 32 | crcSum));
        for (uint32_t a : region) *BytePtr(image, a) ^= salt == 0 ? 0 : balanceRng.Byte();
        int64_t regionSum = 0;
        for (uint32_t a : region) regionSum += DigitSum(ByteAt(image, a));
        // Sum of everything else: the placeholder CRC bytes (0x00 0x00) do not count.
        const int64_t others = static_cast<int64_t>(PackedSum(image.sections)) - regionSum -
                               2 * static_cast<int64_t>(DigitSum(0));
        const int64_t wanted = sum - others - crcSum;
        if (wanted < 0 || !Balance(image, region, static_cast<uint32_t>(wanted), balanceRng)) {
          continue;
        }
        const uint16_t crc = crcNow();
        if (DigitSum(static_cast<uint8_t>(crc)) + DigitSum(static_cast<uint8_t>(crc >> 8)) ==
            crcSum) {
          place(crc);
          done = true;
        }
      }
    }
    if (!done || PackedSum(image.sections) != sum) {
      std::fprintf(stderr, "mkfirmware: cannot reach the sum %lld with this layout\n",
                   static_cast<long long>(sum));
      return 1;
    }
  } else {
    place(crcNow());
  }

  if (!WriteTiTxt(image, options.out)) {
    std::fprintf(stderr, "mkfirmware: cannot write %s\n", options.out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"mkfirmware: makes reproducible stand-in firmware images as TI-TXT files"};
  Options options;
  app.add_option("--kind", options.kind, "kind number (1-21) or code word (RX70, PX)")->required();
  app.add_option("--version", options.version, "version, e.g. 4.00")->required();
  app.add_option("--out", options.out, "TI-TXT file to write")->required();
  app.add_option("--seed", options.seed, "filler seed (default from kind and version)");
  app.add_option("--low", options.low, "bytes from the first main flash address");
  app.add_option("--tail", options.tail, "bytes from 0xFE00 (up to 480)");
  app.add_option("--high", options.high, "bytes from 0x10000 (kinds with large flash)");
  app.add_option("--sum", options.sum, "character-code sum of the packed text (0: free)");
  app.add_option("--kind-word", options.kindWord, "kind word of the identity block");
  CLI11_PARSE(app, argc, argv);
  return Make(options);
}
