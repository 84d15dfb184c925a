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
#include "cli/status.h"
#include "session/instrument_types.h"

namespace {

// The failure line of a step on `file`: a load or write reports the system's error about the
// file, the built-in image the bootloader layer's.
int Fail(const cli::Run& run, const char* what, const std::string& file, int code) {
  // Only a damaged image or a missing argument is a bootloader-layer error. Every other negative
  // code is treated as the system's error about the named file.
  const cli::Domain domain = code == kBslDamagedImage || code == kBslMissingArgument
                                 ? cli::Domain::kBootloader
                                 : cli::Domain::kFile;
  return run.Fail((std::string(what) + " " + file).c_str(), code, domain);
}

// The session with the image to work on: the built-in one, or `file` loaded over it.
int Prepare(const cli::Run& run, HostBSL& bsl, const std::string& file) {
  // With no file, the image is the built-in one. Its decoding error, if any, was stored in
  // constructError when the session was built.
  if (file.empty()) {
    return bsl.constructError != 0 ? Fail(run, "checking", "the built-in image", bsl.constructError)
                                   : 0;
  }
  // Only a negative result counts as failure. A non-negative load falls through as success.
  const int loaded = BSLLoadTIFile(bsl, file.c_str());
  return loaded < 0 ? Fail(run, "loading", file, loaded) : 0;
}

int Info(const std::string& file, const cli::CommonOptions& common) {
  cli::Run run("image", common);
  if (int status = run.OpenLog(); status != cli::kExitOk) return status;
  HostBSL bsl(run.log());
  if (int status = Prepare(run, bsl, file); status != 0) return status;
  // The built-in image knows its own target. A file's target comes only from its name, so a name
  // naming no kind gives a negative target.
  const int target = file.empty() ? bsl.firmwareTarget : BSLKindFromFileName(file.c_str());
  std::printf("image:    %s\n", file.empty() ? "built-in" : file.c_str());
  std::printf("label:    %s\n", bsl.firmwareLabel.data());
  // The version is stored as a whole number of hundredths, so 120 prints as "1.20".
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
    // Sizes are printed at four characters to a word, so a section of 4096 characters shows as
    // 1024 words.
    std::printf("  @%05X  %u words\n", s.start, s.characters / 4);
  }
  std::printf("vectors: ");
  for (uint32_t v : bsl.vectors) std::printf(" %04X", v);
  // The reset vector is the last entry of the vector table.
  std::printf("\nreset:    %04X\n", bsl.vectors[kBslVectorCount - 1]);
  return 0;
}

int Dump(const std::string& out, const std::string& file, const cli::CommonOptions& common) {
  cli::Run run("image", common);
  if (int status = run.OpenLog(); status != cli::kExitOk) return status;
  HostBSL bsl(run.log());
  if (int status = Prepare(run, bsl, file); status != 0) return status;
  // The dump writes whichever image Prepare left in the session, built-in or loaded, and a
  // negative result is a file error on OUT.
  const int written = BSLWriteTIFile(bsl, out.c_str());
  if (written < 0) return Fail(run, "writing", out, written);
  run.Say("wrote %s (%s, %u characters)\n", out.c_str(), bsl.firmwareLabel.data(), bsl.imageLength);
  return 0;
}

// One options object serves both subcommands. Info reads `file`, dump reads `out` and `firmware`,
// and each subcommand registers the common options separately.
struct ImageOptions {
  std::string file;
  std::string out;
  std::string firmware;
  cli::CommonOptions common;
};

const bool kRegistered = cli::RegisterCommand([](CLI::App& app) {
  auto options = std::make_shared<ImageOptions>();
  CLI::App* image = app.add_subcommand("image", "show or dump a firmware image");
  // "image" alone is rejected: exactly one of info or dump must follow.
  image->require_subcommand(1);

  CLI::App* info = image->add_subcommand(
      "info", "label, version, target kind, sections and vectors of an image");
  info->add_option("FILE", options->file, "TI-TXT file (default: the built-in image)");
  cli::AddCommonOptions(info, options->common);
  info->callback([options] { cli::SetExitStatus(Info(options->file, options->common)); });

  CLI::App* dump = image->add_subcommand("dump", "write the image in memory to a text file");
  dump->add_option("OUT", options->out, "file to write")->required();
  dump->add_option("--firmware", options->firmware,
                   "TI-TXT file to load first (default: the built-in image)");
  cli::AddCommonOptions(dump, options->common);
  dump->callback(
      [options] { cli::SetExitStatus(Dump(options->out, options->firmware, options->common)); });
});

}  // namespace
