/*
 * Looks up built web files by request path, with a linear, case-sensitive search of the generated
 * table.
 */
#include "core/embedded_assets.h"

namespace orvek::core {

std::span<const EmbeddedAsset> embedded_assets() noexcept {
  return {detail::kEmbeddedAssets, detail::kEmbeddedAssetCount};
}

const EmbeddedAsset* find_embedded_asset(std::string_view path) noexcept {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  // Runs after the cut, so "/?x=1" also ends up as "/index.html".
  if (path.empty() || path == "/") path = "/index.html";
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace orvek::core
