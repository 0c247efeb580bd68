// "-f png": the settings program's form.
//
//   vexa-filter -f png -p PRINTER -r SETTINGS [-at PATH] [-o OUTPUT] INPUT
//
// SETTINGS is a settings file the capability library wrote for this run; its
// options, and the paper geometry they name, go to the driver. INPUT is a
// PNG picture, printed one picture pixel to one pixel of the print mode's
// input resolution from the printable area's top left corner, cut at its
// right and bottom; the rest of the page is white, and so is what the
// picture's alpha leaves open. The printer stream goes into OUTPUT, or,
// without "-o", through the print command "lpr -P" and the printer's queue
// alias to the printer. The attribute bitmap of "-at" is taken and not used.

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/adjust/print_command.h"
#include "support/utils/vexa-utils.h"
#include "tools/stand-ins/vexa-filter/vexa-filter.h"

namespace vexa_filter {
namespace {

constexpr int kBandRows = 64;
// The largest picture taken: beyond any page of the model at 1440 dpi.
constexpr png_uint_32 kMaxSide = 1 << 15;

// The picture, 1 (grey) or 3 (R, G, B) bytes a pixel.
struct Picture {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::vector<std::uint8_t> pixels;
};

bool ReadPng(const std::string& path, int channels, Picture* out, std::string* why) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *why = image.message;
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    *why = "a picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
           " pixels is not taken";
    return false;
  }
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  out->width = image.width;
  out->height = image.height;
  out->pixels.resize(PNG_IMAGE_SIZE(image));
  // Transparent pixels are composed on white paper.
  png_color white = {255, 255, 255};
  if (!png_image_finish_read(&image, &white, out->pixels.data(), 0, nullptr)) {
    *why = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

// One page: the picture at the printable area's top left.
class PicturePage : public printroad::PageSource {
 public:
  PicturePage(const Picture& picture, const printroad::PageFormat& page)
      : picture_(picture), page_(page) {}

  bool NextPage() override { return pages_++ == 0; }

  bool Rows(int y, int lines, std::uint8_t* rows) override {
    const std::size_t row_bytes = static_cast<std::size_t>(page_.width) * page_.channels;
    const std::size_t picture_row =
        static_cast<std::size_t>(picture_.width) * static_cast<std::size_t>(page_.channels);
    const std::size_t count = std::min(row_bytes, picture_row);
    for (int r = 0; r < lines; ++r) {
      std::uint8_t* row = rows + static_cast<std::size_t>(r) * row_bytes;
      std::memset(row, 255, row_bytes);
      const long line = static_cast<long>(y) + r;
      if (line < static_cast<long>(picture_.height))
        std::memcpy(row, picture_.pixels.data() + static_cast<std::size_t>(line) * picture_row,
                    count);
    }
    return true;
  }

 private:
  const Picture& picture_;
  printroad::PageFormat page_;
  int pages_ = 0;
};

// The stream into the printer's queue: "lpr -P" and the printer's alias.
bool SendToQueue(const std::string& printer, const char* bytes, std::size_t size) {
  char* alias = GetAliasName(printer.c_str());
  char command[512];
  const bool named =
      alias != nullptr && print_command_for_alias(alias, command, sizeof command) == 0;
  std::free(alias);
  if (!named) {
    Complain("the printer " + printer + " has no queue to print to");
    return false;
  }
  if (size > static_cast<std::size_t>(INT32_MAX)) {
    Complain("the printer stream is too large for the print command");
    return false;
  }
  const int status = print_command_run(command, bytes, static_cast<int>(size), nullptr);
  if (status != 0) {
    Complain(std::string("the print command \"") + command + "\" did not take the job");
    return false;
  }
  return true;
}

}  // namespace

int RunPng(const Args& args) {
  const std::string printer = ValueOf(args, "-p");
  const std::string settings_file = ValueOf(args, "-r");
  if (printer.empty() || settings_file.empty()) {
    Complain("the png form needs a printer (-p) and a settings file (-r)");
    return kFailed;
  }
  printroad::Settings settings;
  if (!SettleOptions(printer, args, &settings, settings_file)) return kFailed;
  const std::string input = settings.Get(CAP_INPUT_FILE);
  const std::string output = settings.Get(CAP_OUTPUT_FILE);
  if (input.empty()) {
    Complain("no picture to print is named");
    return kFailed;
  }
  const printroad::PageFormat page = printroad::PageOf(settings.options());
  Picture picture;
  std::string why;
  if (!ReadPng(input, page.channels, &picture, &why)) {
    Complain(input + ": " + why);
    return kFailed;
  }

  printroad::DriverLibrary driver;
  if (!LoadDriver(printer, &driver)) return kFailed;
  PicturePage source(picture, page);
  std::FILE* out = nullptr;
  char* queued = nullptr;
  std::size_t queued_size = 0;
  if (!output.empty()) {
    out = std::fopen(output.c_str(), "wb");
    if (out == nullptr) {
      Complain(output + ": " + std::strerror(errno));
      return kFailed;
    }
  } else {
    out = open_memstream(&queued, &queued_size);
    if (out == nullptr) {
      Complain("no memory for the printer stream");
      return kFailed;
    }
  }
  const printroad::JobResult job =
      printroad::PrintJob(driver, settings.options(), out, &source, 0, kBandRows);
  const bool written = std::ferror(out) == 0 && std::fclose(out) == 0;
  bool sent = written;
  if (job.result != 0) {
    Complain("the driver refused the job: " + job.call + " gave " + std::to_string(job.result));
  } else if (!written) {
    Complain((output.empty() ? std::string("the printer stream") : output) +
             " was not written whole");
  } else if (output.empty()) {
    sent = SendToQueue(printer, queued, queued_size);
  }
  std::free(queued);
  return job.result == 0 && sent ? kPrinted : kFailed;
}

}  // namespace vexa_filter
