/*
 * Finds the bridge's page among the embedded assets and returns a copy of it.
 */
#include "display/bridge_page.h"

#include "core/embedded_assets.h"
#include "core/log.h"

namespace orvek::display {

std::string bridge_page() {
  const core::EmbeddedAsset* asset = core::find_embedded_asset(kBridgePageAsset);
  if (asset == nullptr) {
    log::warn("bridge", "the build carries no {} — the bridge serves an empty page", kBridgePageAsset);
    return {};
  }
  // The explicit length means no terminating zero is needed.
  return {reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()};
}

}  // namespace orvek::display
