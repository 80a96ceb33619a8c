#pragma once
// The last sighting of the client's menu words as the watch's idle verdict
// keeps it: the lobby reader stamps it, the full match reset forgets it. It
// is one atomic and needs no source file, so the match record can read it
// without linking the readers.

#include <atomic>
#include <cstdint>

namespace orvek::ocr {

class ClientMenuSighting {
 public:
  static ClientMenuSighting& instance() {
    static ClientMenuSighting sighting;
    return sighting;
  }

  /// Process clock ms of the last client-menu words; 0 for none since the
  /// last full match reset.
  std::atomic<std::uint64_t> seen_ms{0};

  void forget() { seen_ms.store(0); }
  void reset_for_test() { forget(); }

 private:
  ClientMenuSighting() = default;
};

}  // namespace orvek::ocr
