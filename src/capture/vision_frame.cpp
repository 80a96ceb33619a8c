/*
 * Turns a captured RGBA frame into Base64 JPEG text. encode_vision_frame rejects an inconsistent
 * buffer, picks the target size, resizes the pixels only when that size differs, compresses them
 * and passes the bytes to the Base64 step. Failures come back as a Result whose detail starts with
 * one shared prefix, and the compressor handle and JPEG buffer are released by owning pointers.
 */
#include "capture/vision_frame.h"

#include <openssl/evp.h>
#include <turbojpeg.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "capture/image_resize.h"

namespace orvek::capture {
namespace {

constexpr const char* kErrorPrefix = "Failed to encode JPEG: ";

struct CompressorCloser {
  void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
struct JpegFree {
  void operator()(unsigned char* buffer) const noexcept { tjFree(buffer); }
};

// Truncates, but never returns 0: a 10000 x 1 frame has ratio 0.128, so its height truncates to 0
// and is raised to 1. The clamp is needed because converting an out-of-range double to an integer
// is undefined.
std::uint32_t scaled_side(std::uint32_t side, double ratio) {
  const double scaled = static_cast<double>(side) * ratio;
  const double clamped = std::clamp(scaled, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
}

Result<std::string> base64(const unsigned char* data, unsigned long size) {
  // Every three bytes become four characters, so this bound keeps both the input size and the
  // encoded length within the int that EVP_EncodeBlock takes and returns.
  if (size > static_cast<unsigned long>(std::numeric_limits<int>::max() / 4 * 3)) {
    return fail("vision_encode_failed", std::string(kErrorPrefix) + "JPEG too large");
  }
  std::string text(4 * ((size + 2) / 3), '\0');
  // One extra byte for the terminator EVP_EncodeBlock writes.
  text.push_back('\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
  // Drops the terminator, which the returned length does not count.
  text.resize(static_cast<std::size_t>(std::max(written, 0)));
  return text;
}

}  // namespace

VisionSize vision_frame_size(std::uint32_t width, std::uint32_t height) {
  if (width <= kVisionMaxWidth && height <= kVisionMaxHeight) return VisionSize{width, height};
  // The tighter side sets the ratio for both: 1920 x 1200 gives min(0.667, 0.6), so the result is
  // 1152 x 720.
  const double ratio = std::min(static_cast<double>(kVisionMaxWidth) / static_cast<double>(width),
                                static_cast<double>(kVisionMaxHeight) / static_cast<double>(height));
  return VisionSize{scaled_side(width, ratio), scaled_side(height, ratio)};
}

Result<std::string> encode_vision_frame(const CaptureFrame& frame) {
  if (!frame.is_consistent()) {
    return fail("vision_frame_invalid", fmt::format("{}frame {}x{} holds {} bytes, {} expected", kErrorPrefix,
                                                    frame.width, frame.height, frame.rgba.size(),
                                                    frame.expected_size()));
  }
  const VisionSize size = vision_frame_size(frame.width, frame.height);
  // A frame that fits goes to the encoder as it is: it reads RGBA and drops
  // alpha itself, which saves the RGB copy.
  RgbImage scaled;
  const unsigned char* pixels = frame.rgba.data();
  int pixel_format = TJPF_RGBA;
  int pitch = static_cast<int>(size.width) * 4;
  if (size.width != frame.width || size.height != frame.height) {
    // `scaled` is declared outside this block because `pixels` points into it until compression
    // ends.
    scaled = resize_rgba_to_rgb(frame.rgba.data(), frame.width, frame.height, size.width, size.height);
    pixels = scaled.rgb.data();
    pixel_format = TJPF_RGB;
    pitch = static_cast<int>(size.width) * 3;
  }

  // The fast integer DCT: at quality 85 its error stays far below what the
  // quantisation itself takes away.
  const std::unique_ptr<void, CompressorCloser> compressor(tjInitCompress());
  if (!compressor) return fail("vision_encode_failed", std::string(kErrorPrefix) + tjGetErrorStr2(nullptr));
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  const int result = tjCompress2(compressor.get(), pixels, static_cast<int>(size.width), pitch,
                                 static_cast<int>(size.height), pixel_format, &jpeg, &jpeg_size, TJSAMP_420,
                                 kVisionJpegQuality, TJFLAG_FASTDCT);
  // The library allocated this buffer, as it was given a null pointer. Owning it before the result
  // is checked frees it after a failed compression too.
  const std::unique_ptr<unsigned char, JpegFree> owned(jpeg);
  if (result != 0) {
    return fail("vision_encode_failed", std::string(kErrorPrefix) + tjGetErrorStr2(compressor.get()));
  }
  return base64(owned.get(), jpeg_size);
}

}  // namespace orvek::capture
