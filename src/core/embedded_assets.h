#pragma once
// The built web UI, compiled into the program: request path -> bytes and
// content type. The table itself is generated at build time.

#include <cstddef>
#include <span>
#include <string_view>

namespace orvek::core {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html", "/assets/main-1a2b.js"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::span<const unsigned char> bytes;
};

/// The asset served at `path` ("/" means "/index.html"; a query or fragment is
/// ignored), or nullptr.
[[nodiscard]] const EmbeddedAsset* find_embedded_asset(std::string_view path) noexcept;

[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets() noexcept;

namespace detail {
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
}  // namespace detail

}  // namespace orvek::core
