/*
 * Creates, hands out and drops the one shared engine, and keeps a record of its language from
 * which the class and the telemetry codes are derived. init_ocr_engine does all backend work
 * before it takes a lock, then fills the slot, the ready flag and the record within one write of
 * the engine slot. A handle copied by a reader keeps the engine alive even after
 * shutdown_ocr_engine has emptied the slot.
 */
#include "ocr/ocr_engine.h"

#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"

namespace orvek::ocr {

namespace {

constexpr std::size_t kMaxTagChars = 16;
constexpr std::string_view kUnknownTag = "<bilinmiyor>";
constexpr std::string_view kTurkishModelSuffix =
    "  ⚠ TÜRKÇE MODEL: İngilizce HUD metninde I/l → ı bozulması beklenir (callouts::fold_confusable telafi eder)";

OcrEngineState& state() { return OcrEngineState::instance(); }

// Serves the log and error texts only: when the backend cannot list its languages the result is
// empty and the start goes on.
std::vector<std::string> installed_language_tags(platform::OcrBackend& backend) {
  std::vector<std::string> tags;
  auto listed = backend.available_languages();
  if (!listed) return tags;
  for (const auto& tag : *listed) {
    std::string clean = sanitize_language_tag(tag);
    if (!clean.empty()) tags.push_back(std::move(clean));
  }
  return tags;
}

struct Obtained {
  OcrEngineHandle engine;
  // A view, so it must keep pointing at string literals, as obtain_engine gives it.
  std::string_view source;
};

Obtained obtain_engine(platform::OcrBackend& backend) {
  if (auto engine = try_engine_for_tag(backend, "en-US")) return {std::move(engine), "en-US"};
  if (auto engine = try_engine_for_tag(backend, "en")) return {std::move(engine), "en"};
  auto profile = backend.create_for_user_profile();
  // Both tests are needed: the call can succeed and still hold a null handle.
  if (profile && *profile) return {std::move(*profile), "user-profile"};
  return {};
}

// Wider than language_class_of_tag: "trv" passes here but is xx there. The result only picks a log
// suffix.
bool starts_with_tr(std::string_view tag) {
  return tag.size() >= 2 && std::tolower(static_cast<unsigned char>(tag[0])) == 't' &&
         std::tolower(static_cast<unsigned char>(tag[1])) == 'r';
}

}  // namespace

OcrEngineState& OcrEngineState::instance() {
  static OcrEngineState slot;
  return slot;
}

void OcrEngineState::reset_for_test() {
  engine.reset_for_test();
  ready = false;
  language.reset_for_test();
}

std::string_view language_class_text(OcrLanguageClass value) {
  switch (value) {
    case OcrLanguageClass::en: return "en";
    case OcrLanguageClass::tr: return "tr";
    case OcrLanguageClass::xx: return "xx";
    case OcrLanguageClass::no: return "no";
  }
  return "no";
}

std::string sanitize_language_tag(std::string_view tag) {
  std::string out;
  for (char c : tag) {
    if (out.size() == kMaxTagChars) break;
    const auto u = static_cast<unsigned char>(c);
    // The range test keeps isalnum, which depends on the locale, from accepting bytes of non-ASCII
    // characters.
    if (u < 0x80 && (std::isalnum(u) || c == '-')) out.push_back(c);
  }
  return out;
}

// A language counts only as the bare two letters or followed by a hyphen: "en" and "en-US" give
// en, "eng" and "e" give xx, an empty tag gives no.
OcrLanguageClass language_class_of_tag(std::string_view tag) {
  if (tag.empty()) return OcrLanguageClass::no;
  std::string lower;
  for (char c : tag) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower.size() == 2) {
    if (lower == "en") return OcrLanguageClass::en;
    if (lower == "tr") return OcrLanguageClass::tr;
    return OcrLanguageClass::xx;
  }
  if (lower.size() < 3) return OcrLanguageClass::xx;
  if (lower.starts_with("en-")) return OcrLanguageClass::en;
  if (lower.starts_with("tr-")) return OcrLanguageClass::tr;
  return OcrLanguageClass::xx;
}

OcrEngineHandle try_engine_for_tag(platform::OcrBackend& backend, std::string_view tag) {
  auto engine = backend.create_for_language(tag);
  if (!engine) return nullptr;
  return std::move(*engine);
}

Status init_ocr_engine(platform::OcrBackend& backend) {
  if (state().ready.load()) return {};
  const std::vector<std::string> installed = installed_language_tags(backend);
  // Done before the engine lock is taken, so a slow creation does not hold up readers copying the
  // handle.
  Obtained obtained = obtain_engine(backend);
  if (!obtained.engine) {
    return fail("ocr_unavailable",
                fmt::format("No OCR engine available on this system (sistem OCR dilleri: [{}])",
                            fmt::join(installed, ", ")));
  }
  // An engine that does not tell its language is stored as "bilinmiyor", without the brackets, and
  // so has class xx rather than no.
  std::string tag(kUnknownTag);
  if (auto language = obtained.engine->recognizer_language()) tag = *language;

  if (state().engine.is_damaged()) return fail("ocr_mutex_poisoned", "OCR mutex poisoned");
  OcrEngineHandle replaced;
  state().engine.write([&](OcrEngineHandle& slot) {
    replaced = std::exchange(slot, obtained.engine);
    // Set under the engine lock with the slot already filled: a reader that sees the flag and then
    // asks for a copy waits for this write and gets the new engine.
    state().ready = true;
    // A damaged language lock does not fail the start: recognition works, only the class reads as
    // no.
    if (!state().language.is_damaged()) {
      state().language.assign(OcrEngineLanguage{sanitize_language_tag(tag), std::string(obtained.source)});
    }
  });
  // An engine still stored is released here, outside the lock.
  replaced.reset();

  log::info("ocr", "Engine initialized — kaynak: {} · tanıma dili: {}{}", obtained.source, tag,
            starts_with_tr(tag) ? kTurkishModelSuffix : std::string_view{});
  log::info("ocr", "sistem OCR dilleri: [{}]", fmt::join(installed, ", "));
  return {};
}

void shutdown_ocr_engine() {
  // The slot is emptied before the flag falls, so a reader in between sees ready and still gets no
  // engine; a copied handle has to be checked for null.
  OcrEngineHandle dropped;
  // A damaged lock keeps its engine; clearing the flag below still stops every reader.
  if (!state().engine.is_damaged()) dropped = state().engine.take();
  dropped.reset();
  state().ready = false;
  if (!state().language.is_damaged()) state().language.assign({});
}

bool ocr_engine_ready() { return state().ready.load(); }

OcrEngineHandle clone_ocr_engine() { return state().engine.read(); }

OcrEngineLanguage ocr_engine_language() { return state().language.read(); }

OcrLanguageClass ocr_language_class() {
  if (!state().ready.load() || state().language.is_damaged()) return OcrLanguageClass::no;
  return language_class_of_tag(state().language.read().language_tag);
}

// The two codes are independent: a Turkish engine from the profile gives both, an English one from
// there only "ocr_src_profile".
std::vector<std::string> report_ocr_model_flags() {
  if (!state().ready.load() || state().language.is_damaged()) return {};
  const OcrEngineLanguage stored = state().language.read();
  std::vector<std::string> flags;
  const OcrLanguageClass cls = language_class_of_tag(sanitize_language_tag(stored.language_tag));
  // Class no, from a tag with no usable character, also ends up as "ocr_model_non_en".
  if (cls != OcrLanguageClass::en) {
    flags.emplace_back(cls == OcrLanguageClass::tr ? "ocr_model_tr" : "ocr_model_non_en");
  }
  if (stored.source == "user-profile") flags.emplace_back("ocr_src_profile");
  return flags;
}

}  // namespace orvek::ocr
