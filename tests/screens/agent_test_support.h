#pragma once
// What the agent-screen reader tests share: a plain frame whose pixels do
// not matter to a scripted engine, and a scripted engine answering one test's
// recognitions in call order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_frame.h"
#include "ocr/scripted_ocr_engine.h"

namespace orvek::screens::test {

[[nodiscard]] inline capture::CaptureFrame plain_frame(std::uint32_t width = 640, std::uint32_t height = 360,
                                                       std::uint8_t value = 60) {
  capture::CaptureFrame frame{width, height, {}};
  frame.rgba.assign(frame.expected_size(), value);
  return frame;
}

/// A fresh ready engine answering `texts` in call order, then no text. One
/// session at a time: drop the last before scripting the next.
[[nodiscard]] inline std::unique_ptr<ocr::test::ScriptedOcrSession> scripted(const std::vector<std::string>& texts) {
  auto session = std::make_unique<ocr::test::ScriptedOcrSession>();
  for (const auto& text : texts) session->engine().then_text(text);
  return session;
}

}  // namespace orvek::screens::test
