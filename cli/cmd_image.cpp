// tavobsl image: shows a firmware image (the built-in one or a TI-TXT file) and dumps the image
// in memory to a text file.
//
//   tavobsl image info [FILE]
//   tavobsl image dump OUT [--firmware FILE]
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bsl/bsl.h"
#include "bsl/image.h"
#include "cli/command.h"
#include "session/instrument_types.h"

namespace {

const char* Reason(int code) {
  switch (code) {
    case kBslInvalidFile:
      return "not a valid TI-TXT file (it needs \"@\" first, an interrupt vector section at "
             "0xFFE0-0xFFFE and a final \"q\")";
    case kBslDamagedImage:
      return "the built-in image is damaged";
    case kBslNoMemory:
      return "out of memory";
    case kBslMissingArgument:
      return "no file name";
    default:
      return code < 0 ? std::strerror(-code) : "unexpected result";
  }
}

int Fail(const char* what, const std::string& file, int code) {
  std::fprintf(stderr, "image: %s %s failed (%d): %s\n", what, file.c_str(), code, Reason(code));
  return cli::ExitStatusFor(code);
}

// The session with the image to work on: the built-in one, or `file` loaded over it.
int Prepare(HostBSL& bsl, const std::string& file) {
  if (file.empty()) {
    return bsl.constructError != 0 ? Fail("checking", "the built-in image", bsl.constructError) : 0;
  }
  const int loaded = BSLLoadTIFile(bsl, file.c_str());
  return loaded < 0 ? Fail("loading", file, loaded) : 0;
}

int Info(const std::string& file) {
  HostBSL bsl(nullptr);
  if (int status = Prepare(bsl, file); status != 0) return status;
  const int target = file.empty() ? bsl.firmwareTarget : BSLKindFromFileName(file.c_str());
  std::printf("image:    %s\n", file.empty() ? "built-in" : file.c_str());
  std::printf("label:    %s\n", bsl.firmwareLabel.data());
  std::printf("version:  %d.%02d\n", bsl.firmwareVersion / 100, bsl.firmwareVersion % 100);
  if (target < 0) {
    std::printf("target:   none (the file's name names no kind)\n");
  } else {
    std::printf("target:   %d %s (%s)\n", target, InstrumentTypeCode(target),
                InstrumentTypeName(target));
  }
  std::printf("length:   %u characters\n", bsl.imageLength);
  const auto sections = BSLImageSections(bsl);
  std::printf("sections: %zu\n", sections.size());
  for (const ImageSection& s : sections) {
    std::printf("  @%05X  %u words\n", s.start, s.characters / 4);
  }
  std::printf("vectors: ");
  for (uint32_t v : bsl.vectors) std::printf(" %04X", v);
  std::printf("\nreset:    %04X\n", bsl.vectors[kBslVectorCount - 1]);
  return 0;
}

int Dump(const std::string& out, const std::string& file) {
  HostBSL bsl(nullptr);
  if (int status = Prepare(bsl, file); status != 0) return status;
  const int written = BSLWriteTIFile(bsl, out.c_str());
  if (written < 0) return Fail("writing", out, written);
  std::printf("wrote %s (%s, %u characters)\n", out.c_str(), bsl.firmwareLabel.data(),
              bsl.imageLength);
  return 0;
}

struct ImageOptions {
  std::string file;
  std::string out;
  std::string firmware;
};

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto options = std::make_shared<ImageOptions>();
  CLI::App* image = app.add_subcommand("image", "show or dump a firmware image");
  image->require_subcommand(1);

  CLI::App* info = image->add_subcommand(
      "info", "label, version, target kind, sections and vectors of an image");
  info->add_option("FILE", options->file, "TI-TXT file (default: the built-in image)");
  info->callback([options] { cli::SetExitStatus(Info(options->file)); });

  CLI::App* dump = image->add_subcommand("dump", "write the image in memory to a text file");
  dump->add_option("OUT", options->out, "file to write")->required();
  dump->add_option("--firmware", options->firmware,
                   "TI-TXT file to load first (default: the built-in image)");
  dump->callback([options] { cli::SetExitStatus(Dump(options->out, options->firmware)); });
});

}  // namespace
