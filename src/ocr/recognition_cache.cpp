/*
 * Turns a rectangle of pixels into a 64-bit digest and keeps finished recognitions in a list that
 * one mutex guards. A hit moves its entry to the front and a new answer goes in at the front, so
 * the back holds the entry unused for longest, which is the one dropped when the list is full.
 * Entries hold their engine weakly, so a kept answer doesn't keep an engine alive.
 */
#include "ocr/recognition_cache.h"

#include <cstring>

namespace orvek::ocr {

namespace {

constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// Four independent lanes over 8-byte words keep the multiplies in flight,
// so a 4K panel of several megabytes digests in about a millisecond.
void digest_bytes(const std::uint8_t* data, std::size_t size, std::uint64_t (&lanes)[4]) {
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (int l = 0; l < 4; ++l) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + i + static_cast<std::size_t>(l) * 8, 8);
      lanes[l] = (lanes[l] ^ word) * kMultiplier;
      lanes[l] ^= lanes[l] >> 29;
    }
  }
  // A row of 10 pixels is 40 bytes: one block of 32, then 8 bytes that go one at a time to lanes 0
  // to 3, twice round.
  for (; i < size; ++i) lanes[i % 4] = (lanes[i % 4] ^ data[i]) * kMultiplier;
}

}  // namespace

// The lanes carry over from row to row, so the order of rows counts. The rectangle's position is
// not digested; the key compares it separately.
std::uint64_t digest_frame_rect(const capture::CaptureFrame& frame, const PixelRect& rect) {
  std::uint64_t lanes[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull,
                            0x082efa98ec4e6c89ull};
  const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * 4;
  for (std::uint32_t y = rect.y; y < rect.y + rect.height; ++y) {
    const std::uint8_t* row = frame.rgba.data() + (static_cast<std::size_t>(y) * frame.width + rect.x) * 4;
    digest_bytes(row, row_bytes, lanes);
  }
  // The different odd factors keep two lanes that end up equal from cancelling out in the XOR.
  std::uint64_t h = mix(lanes[0]) ^ (mix(lanes[1]) * 3) ^ (mix(lanes[2]) * 5) ^ (mix(lanes[3]) * 7);
  return mix(h ^ (static_cast<std::uint64_t>(rect.width) << 32 | rect.height));
}

RecognitionCache& RecognitionCache::instance() {
  static RecognitionCache cache;
  return cache;
}

std::optional<CachedRecognition> RecognitionCache::find(const RecognitionKey& key,
                                                        const std::shared_ptr<platform::OcrEngine>& engine) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(it->key == key)) continue;
    // Another engine (another language, a restarted watch) may read it otherwise.
    if (it->engine.lock() != engine) {
      // An engine that is gone locks to null, so its entries also fail against a live engine and
      // are dropped here.
      entries_.erase(it);
      return std::nullopt;
    }
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().answer;
  }
  return std::nullopt;
}

void RecognitionCache::store(RecognitionKey key, const std::shared_ptr<platform::OcrEngine>& engine,
                             CachedRecognition answer) {
  std::lock_guard lock(mutex_);
  // Removing the old entry first keeps one entry per key, which lets find stop at the first match.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.erase(it);
      break;
    }
  }
  entries_.push_front(Entry{std::move(key), engine, std::move(answer)});
  if (entries_.size() > kCapacity) entries_.pop_back();
}

std::size_t RecognitionCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void RecognitionCache::reset_for_test() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace orvek::ocr
