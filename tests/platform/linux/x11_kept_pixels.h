#pragma once
// Reading an X window's pixels back in a test. On a display that other tests
// share, any of their windows may cover this one at any moment, and a covered
// window's pixels read back as whatever covers it. Redirected, a window keeps
// pixels of its own that reads of the window return, covered or not.

#include <cstdint>

#include "platform/window_id.h"

struct _XDisplay;

namespace orvek::test {

/// While it lives: `window` is redirected, its owner has been asked to draw
/// it again (into the kept pixels), and a window of its own covers the
/// top-left 200×200 of the screen, so a test that reads the window proves it
/// does not depend on being uncovered.
class KeptPixels {
 public:
  explicit KeptPixels(platform::WindowId window);
  ~KeptPixels();
  KeptPixels(const KeptPixels&) = delete;
  KeptPixels& operator=(const KeptPixels&) = delete;

  /// False when the display cannot be opened or has no Composite extension.
  [[nodiscard]] bool is_redirected() const { return redirected_; }

 private:
  _XDisplay* display_ = nullptr;
  bool redirected_ = false;
};

}  // namespace orvek::test
