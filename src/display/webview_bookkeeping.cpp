#include "display/webview_bookkeeping.h"

#include <cstdint>

#include "core/log.h"

namespace orvek::display {

namespace {

// The code a component-model query answers for an interface it lacks.
constexpr std::uint32_t kNoInterface = 0x80004002;

}  // namespace

void register_wv2_process(std::string_view tag) {
  log::info("wv2", "orvek-webview {} ortamı: süreç listesi API'si yok (0x{:08X}) — [WV2] kırılımında bu ortam '?' kalır",
            tag, kNoInterface);
}

}  // namespace orvek::display
