#pragma once
// The one text-recognition engine of a watch session.
//
// The watch loop creates it before the first tick and the stop paths drop it.
// Readers look at the ready flag first and give their nothing-found answer
// when it is false; to recognise they take a copy of the handle and let go of
// the lock, so a slow recognition never blocks shutdown or another reader.
// Lock order: the engine lock before the language lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "platform/ocr_backend.h"

namespace orvek::ocr {

using OcrEngineHandle = std::shared_ptr<platform::OcrEngine>;

/// Two-letter class of the engine language: "en", "tr", "xx" (another
/// language) or "no" (no engine, or no language known).
enum class OcrLanguageClass : std::uint8_t { en, tr, xx, no };
[[nodiscard]] std::string_view language_class_text(OcrLanguageClass value);

struct OcrEngineLanguage {
  std::string language_tag;  // sanitised; empty without an engine
  std::string source;        // "en-US", "en" or "user-profile"; empty without an engine
};

/// Creates the engine: English ("en-US", then "en"), else the user's profile
/// languages. Success at once when an engine is already ready. Errors:
/// "ocr_unavailable" (no engine for any of them), "ocr_mutex_poisoned".
[[nodiscard]] Status init_ocr_engine(platform::OcrBackend& backend);
/// Drops the engine; readers see "not ready" from here on.
void shutdown_ocr_engine();

[[nodiscard]] bool ocr_engine_ready();
/// A new reference to the engine, or nullptr (no engine, damaged lock).
[[nodiscard]] OcrEngineHandle clone_ocr_engine();

[[nodiscard]] OcrLanguageClass ocr_language_class();
[[nodiscard]] OcrLanguageClass language_class_of_tag(std::string_view tag);
/// The stored language record (empty without an engine).
[[nodiscard]] OcrEngineLanguage ocr_engine_language();

/// An engine for one language tag, or nullptr.
[[nodiscard]] OcrEngineHandle try_engine_for_tag(platform::OcrBackend& backend, std::string_view tag);

/// Telemetry codes describing the engine's model: "ocr_model_tr" or
/// "ocr_model_non_en" for a non-English engine, then "ocr_src_profile" when
/// it came from the profile languages. Empty without an engine.
[[nodiscard]] std::vector<std::string> report_ocr_model_flags();

/// ASCII letters, digits and "-" of `tag`, in order, at most 16 of them.
[[nodiscard]] std::string sanitize_language_tag(std::string_view tag);

/// The process-wide engine slot, ready flag and language record.
class OcrEngineState {
 public:
  static OcrEngineState& instance();

  core::Guarded<OcrEngineHandle> engine;       // OCR_ENGINE_LOCK
  std::atomic<bool> ready{false};
  core::Guarded<OcrEngineLanguage> language;  // OCR_LANGUAGE_LOCK, nested inside the engine lock

  void reset_for_test();

 private:
  OcrEngineState() = default;
};

}  // namespace orvek::ocr
