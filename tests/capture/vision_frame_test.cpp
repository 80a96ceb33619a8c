/*
 * Runs frames through the encoder and reads the result back with independent decoders, so size,
 * colour and text format are checked on what a receiver would get. A synthetic frame goes into
 * encode_vision_frame, the base64 text is undone with OpenSSL, the JPEG with TurboJPEG, and
 * mean_error compares the pixels with the frame. The resize tests skip the JPEG step and look at
 * the filter's bytes directly, since JPEG loss would hide small errors there.
 */
#include "capture/vision_frame.h"

#include <openssl/evp.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <array>

#include "capture/image_resize.h"

namespace orvek::capture {
namespace {

// A smooth picture, so a good downscale stays close to the source sampled
// at the same place.
CaptureFrame gradient(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255) {
  // Widening before the multiplication keeps the byte count from overflowing 32 bits on large
  // frames.
  CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = frame.rgba.data() + (std::size_t{y} * width + x) * 4;
      // Red grows to the right and green downwards, from 0 up to at most 254: with a width of
      // 1920, x = 960 gives 127 and x = 1919 gives 254. A flipped or shifted picture therefore
      // shows up in mean_error.
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = 128;
      p[3] = alpha;
    }
  }
  return frame;
}

std::vector<unsigned char> from_base64(const std::string& text) {
  // Four characters decode to three bytes; the extra three keep the buffer non-empty for an empty
  // text.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // Malformed text gives an empty result, which the JPEG decoder then rejects.
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so these have to come off again. Eight
  // characters ending in \"==\" report n = 6, and 6 - 2 leaves the 4 real bytes.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  bytes.resize(static_cast<std::size_t>(n) - padding);
  return bytes;
}

// Tightly packed RGB rows, three bytes to a pixel, without alpha.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

// Has no error result of its own: when the pixels cannot be decompressed the size goes back to
// 0x0, so the callers' size checks fail.
Decoded decode(const std::string& base64_text) {
  const auto jpeg = from_base64(base64_text);
  Decoded out;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0;
  int colourspace = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling, &colourspace) ==
      0) {
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    // The 0 after the width is the row pitch and means rows without gaps, which is the layout
    // mean_error indexes.
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0) != 0) {
      out = Decoded{};
    }
  }
  tjDestroy(handle);
  return out;
}

// Mean absolute difference between the decoded image and the source sampled
// at the centre of each decoded pixel.
double mean_error(const Decoded& decoded, const CaptureFrame& source) {
  double total = 0;
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < decoded.width; ++x) {
      // Adding 0.5 aims at the pixel's centre. From 1920 to 1280 wide, x = 1 maps to 1.5 * 1.5 =
      // 2.25, so column 2, and x = 1279 maps to 1919.25, so the index stays inside the row.
      const auto sx = static_cast<std::uint32_t>((x + 0.5) * source.width / decoded.width);
      const auto sy = static_cast<std::uint32_t>((y + 0.5) * source.height / decoded.height);
      const std::uint8_t* s = source.rgba.data() + (std::size_t{sy} * source.width + sx) * 4;
      const unsigned char* d = decoded.rgb.data() + (static_cast<std::size_t>(y) * decoded.width + x) * 3;
      for (int c = 0; c < 3; ++c) total += std::abs(static_cast<int>(s[c]) - static_cast<int>(d[c]));
    }
  }
  // Averaged over channels as well as pixels. An image of size 0x0 would divide zero by zero, so
  // callers assert the size first.
  return total / (static_cast<double>(decoded.width) * decoded.height * 3);
}

TEST(VisionFrameTest, SizesFitTheBoxWithoutUpscalingAndTruncate) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    VisionSize expected;
  };
  // The smaller of 1280/width and 720/height scales both sides, and is never above 1. 1920x1200
  // scales by 0.6 to 1152x720; 3440x1440 gives a height of 535.8, cut to 535; 1281x720 loses a row
  // because 719.4 is cut to 719.
  const Case cases[] = {
      {1920, 1080, {1280, 720}}, {2560, 1440, {1280, 720}}, {3840, 2160, {1280, 720}},
      {1920, 1200, {1152, 720}}, {2560, 1080, {1280, 540}}, {3440, 1440, {1280, 535}},
      {1366, 768, {1280, 719}},  {1281, 720, {1280, 719}},  {1280, 721, {1278, 720}},
      {1024, 768, {960, 720}},   {1280, 720, {1280, 720}},  {800, 600, {800, 600}},
      {1, 1, {1, 1}},
      // Extreme shapes: the short side would truncate to 0 and is kept at 1.
      {100000, 10, {1280, 1}},   {10, 100000, {1, 720}},    {4294967295u, 1, {1280, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(vision_frame_size(c.width, c.height), c.expected);
  }
}

TEST(VisionFrameTest, LargeFrameBecomesA720pJpegCloseToTheSource) {
  const CaptureFrame frame = gradient(1920, 1080);
  auto encoded = encode_vision_frame(frame);
  ASSERT_TRUE(encoded) << encoded.error().detail;
  const Decoded decoded = decode(*encoded);
  ASSERT_EQ(decoded.width, 1280);
  ASSERT_EQ(decoded.height, 720);
  // The limit leaves room for JPEG loss but not for a wrong channel order: red and blue swapped
  // would give a mean error of about 42 on this gradient.
  EXPECT_LT(mean_error(decoded, frame), 2.0);
}

TEST(VisionFrameTest, SmallFrameIsEncodedAtItsOwnSize) {
  const CaptureFrame frame = gradient(800, 600);
  auto encoded = encode_vision_frame(frame);
  ASSERT_TRUE(encoded);
  const Decoded decoded = decode(*encoded);
  ASSERT_EQ(decoded.width, 800);
  ASSERT_EQ(decoded.height, 600);
  EXPECT_LT(mean_error(decoded, frame), 2.0);
}

TEST(VisionFrameTest, ExtremeShapesEncode) {
  // The pair type spelled out on the first entry fixes the type for the bare braces after it.
  // 6000x3 scales its height to 0.64, which is cut to 0 and raised to 1, so the encoder has to
  // cope with a single row.
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{6000, 3}, {3, 6000}, {1, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto encoded = encode_vision_frame(gradient(w, h));
    ASSERT_TRUE(encoded) << encoded.error().detail;
    const Decoded decoded = decode(*encoded);
    const VisionSize expected = vision_frame_size(w, h);
    EXPECT_EQ(decoded.width, static_cast<int>(expected.width));
    EXPECT_EQ(decoded.height, static_cast<int>(expected.height));
  }
}

TEST(VisionFrameTest, TextIsPlainPaddedBase64OfAJpeg) {
  auto encoded = encode_vision_frame(gradient(33, 17));
  ASSERT_TRUE(encoded);
  // Padding fills the last group, so the length is a multiple of four.
  EXPECT_EQ(encoded->size() % 4, 0u);
  // The alphabet rules out line breaks, the URL-safe characters '-' and '_', and a \"data:\"
  // prefix, whose colon is not in it.
  EXPECT_EQ(encoded->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  const auto jpeg = from_base64(*encoded);
  // Guards the indexing from the end below.
  ASSERT_GE(jpeg.size(), 4u);
  // A JPEG stream opens with the marker FF D8 and closes with FF D9, so bytes missing or added at
  // either end are noticed.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
}

TEST(VisionFrameTest, AlphaDoesNotReachTheImage) {
  // 64x48 is encoded at its own size and 1600x900 is scaled down first, so neither route may blend
  // or weight by alpha. Comparing the texts demands identical bytes.
  EXPECT_EQ(*encode_vision_frame(gradient(64, 48, 255)), *encode_vision_frame(gradient(64, 48, 0)));
  EXPECT_EQ(*encode_vision_frame(gradient(1600, 900, 255)), *encode_vision_frame(gradient(1600, 900, 7)));
}

TEST(VisionFrameTest, FrameWhoseBufferDoesNotMatchIsRefused) {
  CaptureFrame short_frame = gradient(1920, 1080);
  short_frame.rgba.resize(short_frame.rgba.size() - 1);
  // The buffer must hold exactly width * height * 4 bytes. One byte short is refused, and so is
  // one too long: 4x4 needs 64 bytes and gets 100. Frames without pixels are refused too.
  const CaptureFrame cases[] = {short_frame, CaptureFrame{}, CaptureFrame{0, 10, {}},
                                CaptureFrame{4, 4, std::vector<std::uint8_t>(100)}};
  for (const CaptureFrame& frame : cases) {
    SCOPED_TRACE(testing::Message() << frame.width << "x" << frame.height << " with " << frame.rgba.size());
    auto encoded = encode_vision_frame(frame);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().code, "vision_frame_invalid");
    EXPECT_TRUE(encoded.error().detail.starts_with("Failed to encode JPEG: "));
  }
}

TEST(ImageResizeTest, UniformColourStaysExact) {
  struct Case {
    const char* name;
    std::uint32_t width, height, out_width, out_height;
    std::array<std::uint8_t, 3> colour;
  };
  // A downscale of 300 spreads a pixel's weight over hundreds of taps: the
  // weights must still sum to one whole and none may go below zero.
  const Case cases[] = {
      {"a small odd downscale", 30, 20, 7, 3, {200, 10, 77}},
      {"white, 1.5 times down", 48, 27, 32, 18, {255, 255, 255}},
      {"white over hundreds of taps", 12800, 40, 40, 2, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing but one colour goes in, so a weight sum slightly off one whole would show as a
    // changed value. In the widest case 12800 / 40 = 320 source columns and 40 / 2 = 20 rows fall
    // on one output pixel.
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t i = 0; i < c.width * c.height; ++i) rgba.insert(rgba.end(), {c.colour[0], c.colour[1], c.colour[2], 255});
    const RgbImage out = resize_rgba_to_rgb(rgba.data(), c.width, c.height, c.out_width, c.out_height);
    // A wrong size stops the test before the loop indexes the buffer.
    ASSERT_EQ(out.rgb.size(), std::size_t{c.out_width} * c.out_height * 3);
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) {
      ASSERT_EQ(out.rgb[i], c.colour[0]) << i;
      ASSERT_EQ(out.rgb[i + 1], c.colour[1]) << i;
      ASSERT_EQ(out.rgb[i + 2], c.colour[2]) << i;
    }
  }
}

// Every channel apart (red and blue swapped or a lane's sum spilled would
// show), rows of 36 and 120 bytes (whole runs of sixteen and the rest), two
// taps and many taps to an output, and the row's last pixel, which is
// written alone. The values are those of the filter as first written.
TEST(ImageResizeTest, ChannelsAndRowEndsComeOutAsTheFilterGives) {
  struct Case {
    std::uint32_t width, height, out_width, out_height;
    std::vector<std::uint8_t> expected;
  };
  // Expected bytes are RGB, row by row: 4 * 2 * 3 = 24 values in the first case and 7 * 2 * 3 = 42
  // in the second. Neither 9 to 4 nor 30 to 7 divides evenly, so the weights differ from pixel to
  // pixel.
  const Case cases[] = {
      {9, 3, 4, 2, {27, 23, 229, 86, 46, 195, 152, 101, 155, 211, 175, 121,
                    35, 85, 191, 94, 108, 157, 160, 163, 117, 219, 177, 83}},
      {30, 5, 7, 2, {66, 69, 189, 159, 137, 123, 92, 134, 74, 158, 127, 142, 100, 134,
                     159, 155, 132, 91, 100, 128, 87, 80, 164, 127, 163, 125, 78, 97,
                     124, 147, 156, 121, 165, 91, 126, 99, 155, 138, 101, 83, 137, 179}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.out_width << "x" << c.out_height);
    std::vector<std::uint8_t> rgba(std::size_t{c.width} * c.height * 4);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        std::uint8_t* p = rgba.data() + (std::size_t{y} * c.width + x) * 4;
        // Each channel follows its own formula, so no two can be mistaken for each other. At x =
        // 3, y = 1 the pixel is 94, 77, 173 with alpha 273 % 256 = 17.
        p[0] = static_cast<std::uint8_t>((x * 29 + y * 7) % 256);
        p[1] = static_cast<std::uint8_t>((x * x * 3 + y * 50) % 256);
        p[2] = static_cast<std::uint8_t>(255 - (x * 17 + y * 31) % 256);
        p[3] = static_cast<std::uint8_t>((x * 91) % 256);  // dropped, whatever it holds
      }
    }
    EXPECT_EQ(resize_rgba_to_rgb(rgba.data(), c.width, c.height, c.out_width, c.out_height).rgb, c.expected);
  }
}

TEST(ImageResizeTest, FineDetailIsAveragedNotSampled) {
  // A one-pixel checkerboard halved: picking pixels would give 0 or 255;
  // a filter as wide as the scale gives the mean grey.
  CaptureFrame board{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 255)};
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* p = board.rgba.data() + (y * 64 + x) * 4;
      p[0] = p[1] = p[2] = ((x + y) % 2 == 0) ? 0 : 255;
    }
  }
  const RgbImage out = resize_rgba_to_rgb(board.rgba.data(), 64, 64, 32, 32);
  // The outermost ring is left out, because a filter reaching past the picture's edge is cut off
  // there and need not balance black and white.
  for (std::uint32_t y = 1; y < 31; ++y) {
    for (std::uint32_t x = 1; x < 31; ++x) {
      // Red stands for the other two channels, which were given the same value.
      EXPECT_NEAR(out.rgb[(y * 32 + x) * 3], 127.5, 2.0) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace orvek::capture
