// read_frame FILE.png [FILE.png ...]
//
// Runs every HUD and screen reader on still frames and prints one JSON object
// per file on standard output; standard error carries the usual log. For the
// developer's own screenshots, so recognised texts are printed as read.
// Exit code 0 when every file was read, 1 when one could not be loaded, 2 on
// a usage error or when the OCR engine could not be started.

#include <stb_image.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "capture/capture_frame.h"
#include "core/json.h"
#include "core/log.h"
#include "core/result.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "platform/linux/tesseract_ocr.h"
#include "tools/read_frame/frame_report.h"

namespace {

using orvek::Error;
using orvek::Result;
using orvek::capture::CaptureFrame;

constexpr std::string_view kTag = "read-frame";

Result<CaptureFrame> load_png(const char* path) {
  int width = 0;
  int height = 0;
  int channels = 0;
  // The header alone gives the size: a small file can claim a frame of
  // gigabytes, which would be decoded in full before any reader refused it.
  if (stbi_info(path, &width, &height, &channels) == 0) {
    return tl::unexpected(Error{"image_unreadable", stbi_failure_reason()});
  }
  if (static_cast<std::uint32_t>(width) > orvek::ocr::kMaxBitmapSide ||
      static_cast<std::uint32_t>(height) > orvek::ocr::kMaxBitmapSide) {
    return tl::unexpected(Error{"frame_too_large", std::to_string(width) + "x" + std::to_string(height) +
                                                       " is larger than " + std::to_string(orvek::ocr::kMaxBitmapSide) +
                                                       " on a side"});
  }
  // Four channels asked for, so grey, RGB and palette files all come back as RGBA.
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path, &width, &height, &channels, 4),
                                                         stbi_image_free);
  if (!pixels) return tl::unexpected(Error{"image_unreadable", stbi_failure_reason()});
  CaptureFrame frame;
  frame.width = static_cast<std::uint32_t>(width);
  frame.height = static_cast<std::uint32_t>(height);
  frame.rgba.assign(pixels.get(), pixels.get() + frame.expected_size());
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.png [FILE.png ...]\n", argv[0]);
    return 2;
  }
  orvek::platform::linux_os::TesseractBackend backend;
  if (const auto started = orvek::ocr::init_ocr_engine(backend); !started) {
    orvek::log::error(kTag, "OCR engine unavailable: {} {}", started.error().code, started.error().detail);
    return 2;
  }

  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const char* path = argv[i];
    auto frame = load_png(path);
    if (!frame) {
      orvek::log::error(kTag, "{}: {} ({})", path, frame.error().code, frame.error().detail);
      status = 1;
      continue;
    }
    const std::string line = orvek::core::dump_json(orvek::tools::read_frame_report(path, *frame));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  orvek::ocr::shutdown_ocr_engine();
  return status;
}
