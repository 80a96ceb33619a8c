/*
 * Both levels share one atomic flag, so whichever call comes first logs and silences every later
 * one.
 */
#include "app/once_note.h"

#include "core/log.h"

namespace orvek::app {

void OnceNote::debug(std::string_view tag, std::string_view what) {
  if (!done_.exchange(true)) log::debug(tag, "{}", what);
}

void OnceNote::warn(std::string_view tag, std::string_view what) {
  if (!done_.exchange(true)) log::warn(tag, "{}", what);
}

}  // namespace orvek::app
