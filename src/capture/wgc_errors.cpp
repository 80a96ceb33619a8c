/*
 * Derives a short code from the text of a failed capture start, without keeping any state. Border
 * messages are told apart by prefix and by the flags printed in them; other messages get the class
 * of the step they name, plus the last result code found in the text. Matching is by literal text,
 * so a reworded message falls into an "other" class instead of failing.
 */
#include "capture/wgc_errors.h"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace orvek::capture {
namespace {

constexpr std::string_view kStepPrefix = "[WGC] ";
constexpr std::string_view kBorderPrefix = "[WGC-BORDER]";
constexpr std::string_view kNoApiPrefix = "[WGC-BORDER] SetIsBorderRequired yok";
constexpr std::size_t kMaxCodeLength = 64;

// Looked up in this order; the first step text the message starts with wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kStepClasses{{
    {"D3D11CreateDevice", "d3d"},
    {"device None", "d3dnone"},
    {"context None", "d3dnone"},
    {"cast IDXGIDevice", "d3dwinrt"},
    {"CreateDirect3D11DeviceFromDXGIDevice", "d3dwinrt"},
    {"cast IDirect3DDevice", "d3dwinrt"},
    {"interop factory", "interop"},
    {"CreateForWindow", "cfw"},
    {"item.Size", "size"},
    {"CreateFreeThreaded", "pool"},
    {"CreateCaptureSession", "session"},
    {"StartCapture", "start"},
    {"mutex poisoned", "mutex"},
}};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The 8 digits of the last "0x"/"0X" that is followed by exactly 8 hex digits.
std::optional<std::string> last_result_code(std::string_view m) {
  std::optional<std::string> found;
  // Ten characters are needed from i on: "0x" and eight digits.
  for (std::size_t i = 0; i + 10 <= m.size(); ++i) {
    if (m[i] != '0' || (m[i + 1] != 'x' && m[i + 1] != 'X')) continue;
    bool digits = true;
    for (std::size_t k = i + 2; k < i + 10; ++k) digits = digits && is_hex(m[k]);
    // A ninth hex digit disqualifies the match: "0x80070057)" counts, "0x800700570" does not.
    if (!digits || (i + 10 < m.size() && is_hex(m[i + 10]))) continue;
    std::string hex(m.substr(i + 2, 8));
    for (char& c : hex) c = upper(c);
    // The scan goes on and overwrites an earlier find, which is how the last code wins.
    found = std::move(hex);
  }
  return found;
}

}  // namespace

std::string_view wgc_init_step_class(std::string_view message) {
  if (!message.starts_with(kStepPrefix)) return "other";
  const std::string_view rest = message.substr(kStepPrefix.size());
  for (const auto& [step, step_class] : kStepClasses) {
    if (rest.starts_with(step)) return step_class;
  }
  return "other";
}

std::string classify_wgc_init_error(std::string_view message) {
  std::string code;
  // This prefix itself begins with kBorderPrefix, so it has to be tested first.
  if (message.starts_with(kNoApiPrefix)) {
    code = "capture_wgc_border_noapi";
  } else if (message.starts_with(kBorderPrefix)) {
    // The user's refusal outranks the read-back: a message with both flags true gets the deny
    // code.
    if (message.find("gizlilik-reddi=true") != std::string_view::npos) {
      code = "capture_wgc_border_deny";
    } else if (message.find("geri-okuma=true") != std::string_view::npos) {
      code = "capture_wgc_border_readback";
    } else {
      code = "capture_wgc_border_other";
    }
  } else {
    code = "capture_init_failed:";
    code += wgc_init_step_class(message);
    // Anything shorter cannot hold "0x" and eight digits.
    if (message.size() >= 10) {
      if (auto hex = last_result_code(message)) code += ":" + *hex;
    }
  }
  if (code.size() > kMaxCodeLength) code.resize(kMaxCodeLength);
  return code;
}

}  // namespace orvek::capture
