// The one file that reads the packed package's digest, so that only it waits
// for the widget to be built and packed.
#include "display/widget_package_sha256.h"
#include "display/widget_ports.h"

namespace orvek::display {

std::string_view shipped_widget_package_sha256() { return kShippedWidgetPackageSha256; }

}  // namespace orvek::display
