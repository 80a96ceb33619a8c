/*
 * Checks how the text of a failed capture start becomes a short error code. The message is the
 * only input: its tag separates border failures from start steps, the words after the tag choose
 * the step class, and a result code found in the text may be appended. Rewording a message can
 * therefore change its code.
 */
#include "capture/wgc_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek::capture {
namespace {

// The class needs the tag "[WGC] " with its space, followed by a known step text; anything else is
// "other". Several steps can share a class, such as the three cast and interop-device texts under
// d3dwinrt.
TEST(WgcErrorsTest, StepClassFollowsTheStepTextAfterThePrefix) {
  struct Case {
    const char* message;
    const char* step_class;
  };
  const Case cases[] = {
      {"[WGC] D3D11CreateDevice: no adapter", "d3d"},
      {"[WGC] device None", "d3dnone"},
      {"[WGC] context None", "d3dnone"},
      {"[WGC] cast IDXGIDevice: E_NOINTERFACE", "d3dwinrt"},
      {"[WGC] CreateDirect3D11DeviceFromDXGIDevice: x", "d3dwinrt"},
      {"[WGC] cast IDirect3DDevice: x", "d3dwinrt"},
      {"[WGC] interop factory: x", "interop"},
      {"[WGC] CreateForWindow: BadWindow", "cfw"},
      {"[WGC] item.Size: failed", "size"},
      {"[WGC] item.Size 0x0 (pencere oluşuyor?)", "size"},
      {"[WGC] CreateFreeThreaded: out of memory", "pool"},
      {"[WGC] CreateCaptureSession: BadMatch", "session"},
      {"[WGC] StartCapture: refused", "start"},
      {"[WGC] mutex poisoned", "mutex"},
      {"[WGC] something new", "other"},
      {"[WGC]CreateForWindow: no space after the tag", "other"},
      {"CreateForWindow: no tag", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(wgc_init_step_class(c.message), c.step_class);
  }
}

// A result code is 0x or 0X followed by exactly eight hex digits, and it is upper-cased in the
// answer. Seven or nine digits do not count, and the last valid code wins: "0x11111111 then
// 0x22222222." ends in 22222222. Border messages are matched by their wording and get no suffix.
TEST(WgcErrorsTest, ClassifiesBorderFailuresAndResultCodes) {
  struct Case {
    const char* name;
    std::string message;
    const char* code;
  };
  const Case cases[] = {
      {"no border api", "[WGC-BORDER] SetIsBorderRequired yok (Win10/<20348?): missing", "capture_wgc_border_noapi"},
      {"consent denied wins over read-back",
       "[WGC-BORDER] çerçeve bastırılamadı (geri-okuma=true, gizlilik-reddi=true)", "capture_wgc_border_deny"},
      {"read-back only", "[WGC-BORDER] çerçeve bastırılamadı (geri-okuma=true, gizlilik-reddi=false)",
       "capture_wgc_border_readback"},
      {"other border text", "[WGC-BORDER] unexpected", "capture_wgc_border_other"},
      {"result code upper-cased", "[WGC] CreateForWindow: 0x80070005 access denied",
       "capture_init_failed:cfw:80070005"},
      {"lower-case hex and 0X", "[WGC] CreateForWindow: 0Xdeadbeef", "capture_init_failed:cfw:DEADBEEF"},
      {"seven digits are no code", "[WGC] CreateForWindow: 0x8007000 gone", "capture_init_failed:cfw"},
      {"nine digits are no code", "[WGC] CreateForWindow: 0x800700051", "capture_init_failed:cfw"},
      {"the later of two codes", "[WGC] StartCapture: 0x11111111 then 0x22222222.",
       "capture_init_failed:start:22222222"},
      {"a code after a too-long run", "[WGC] StartCapture: 0x123456789 0xabcdef01",
       "capture_init_failed:start:ABCDEF01"},
      {"empty item size", "[WGC] item.Size 0x0 (pencere oluşuyor?)", "capture_init_failed:size"},
      {"short message skips the code search", "0x1234567", "capture_init_failed:other"},
      {"mutex", "[WGC] mutex poisoned", "capture_init_failed:mutex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_wgc_init_error(c.message), c.code);
  }
}

}  // namespace
}  // namespace orvek::capture
