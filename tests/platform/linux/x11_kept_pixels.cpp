#include "platform/linux/x11_kept_pixels.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

namespace orvek::test {

KeptPixels::KeptPixels(platform::WindowId window) : display_(XOpenDisplay(nullptr)) {
  int event_base = 0;
  int error_base = 0;
  if (display_ == nullptr || !XCompositeQueryExtension(display_, &event_base, &error_base)) return;
  const auto id = static_cast<::Window>(window);
  XCompositeRedirectWindow(display_, id, CompositeRedirectAutomatic);
  // The kept pixels start as a copy of the screen, which may show a cover;
  // the exposure makes the owner draw its own.
  XClearArea(display_, id, 0, 0, 0, 0, True);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x00ff00;
  const ::Window cover = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display_, cover);
  XSync(display_, False);
  redirected_ = true;
}

// Closing the connection ends the redirection and destroys the cover.
KeptPixels::~KeptPixels() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

}  // namespace orvek::test
