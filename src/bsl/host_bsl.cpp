#include <cstdio>
#include <cstring>
#include <new>

#include "bsl/bsl.h"
#include "bsl/image.h"
#include "firmware/builtin_image.h"

int BSLInstallBuiltinImage(HostBSL& bsl, const char* text, size_t length,
                           const std::array<uint32_t, kBslVectorCount>& vectors, const char* label,
                           uint8_t target) {
  if (text == nullptr) length = 0;
  std::unique_ptr<char[]> copy;
  try {
    copy = std::make_unique<char[]>(length + 1);  // zero-filled, so always terminated
  } catch (const std::bad_alloc&) {
    return kBslNoMemory;
  }
  // The sum is taken over the copy as it is made, so what is checked is what will be sent.
  uint64_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    copy[i] = text[i];
    sum += static_cast<unsigned char>(text[i]);
  }
  bsl.imageText = std::move(copy);
  bsl.imageLength = static_cast<uint32_t>(std::strlen(bsl.imageText.get()));
  bsl.imageOwned = false;
  bsl.loadCursor = nullptr;
  bsl.vectors = vectors;
  std::snprintf(bsl.firmwareLabel.data(), bsl.firmwareLabel.size(), "%s",
                label != nullptr ? label : "");
  bsl.firmwareTarget = target;
  // An embedded NUL would shorten the text upload walks, so it counts as damage too.
  const bool intact =
      length == kBuiltinImageLength && bsl.imageLength == length && sum == kBuiltinImageSum;
  return intact ? 1 : kBslDamagedImage;
}

HostBSL::HostBSL(LogChannel* channel) {
  log = channel;
  bslLog = channel;
  const firmware::BuiltinImage& image = firmware::GetBuiltinImage();
  const int result = BSLInstallBuiltinImage(*this, image.text, image.length, image.vectors,
                                            image.label, image.target);
  // The version is not part of the label's file name rules, but the fields describe the image
  // in memory, so the built-in one says what it is.
  firmwareVersion = image.version;
  constructError = result < 0 ? result : 0;
}

HostBSL::~HostBSL() {
  BSLDisconnect(*this);
}
