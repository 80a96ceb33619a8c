#pragma once
// Every X11 header the capture back ends use, in one place. Xlib defines
// `Status` as a macro, which would rewrite orvek::Status; the macro is
// dropped once all X11 declarations are read, so these headers must not be
// included anywhere after this one.

#include "core/result.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#undef Status
