#pragma once
// The desktop's own way of showing something outside the program: a web
// address in the default browser, a folder in the file browser.

#include <string_view>

#include "core/result.h"

namespace orvek::platform {

class Opener {
 public:
  Opener() = default;
  virtual ~Opener() = default;
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  /// Hands `target` (an absolute web address or folder path, never an
  /// option) to the desktop and waits until its opener has started the
  /// program that shows it. Any thread; blocks for that time.
  /// Errors: "open_failed" with the opener's own failure text as detail.
  [[nodiscard]] virtual Status open(std::string_view target) = 0;
};

}  // namespace orvek::platform
