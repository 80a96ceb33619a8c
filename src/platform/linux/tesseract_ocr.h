#pragma once
// Tesseract 5 behind the OCR backend interface.
//
// Languages are offered as BCP-47 tags mapped onto the installed model files.
// English and Turkish engines both load "tur+eng" when both models are there:
// the English model alone, or first, drops the marks of İ, Ş, Ğ, Ö, Ü from
// the Turkish HUD, which the readers keep. The Debian models are LSTM-only,
// so every engine runs in that mode.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ocr_backend.h"

namespace orvek::platform::linux_os {

struct TesseractOptions {
  /// Folder of the *.traineddata files; empty: $TESSDATA_PREFIX, else the
  /// Debian folder.
  std::filesystem::path tessdata_dir;
  /// The user's languages, most preferred first, as BCP-47 tags or POSIX
  /// locale names; unset: read from LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
  std::optional<std::vector<std::string>> profile_languages;
};

class TesseractBackend final : public OcrBackend {
 public:
  explicit TesseractBackend(TesseractOptions options = {});

  Result<std::vector<std::string>> available_languages() override;
  Result<std::shared_ptr<OcrEngine>> create_for_language(std::string_view bcp47_tag) override;
  Result<std::shared_ptr<OcrEngine>> create_for_user_profile() override;

  /// The model list an engine for `bcp47_tag` would load ("tur+eng"), or
  /// nothing when no installed model serves it.
  [[nodiscard]] std::optional<std::string> models_for(std::string_view bcp47_tag) const;

  [[nodiscard]] const std::filesystem::path& tessdata_dir() const { return tessdata_dir_; }

 private:
  [[nodiscard]] std::vector<std::string> installed_models() const;

  std::filesystem::path tessdata_dir_;
  std::optional<std::vector<std::string>> profile_languages_;
};

/// "tr_TR.UTF-8" -> "tr-TR", "en" -> "en"; "" for "C", "POSIX" and blanks.
[[nodiscard]] std::string locale_to_bcp47(std::string_view locale);

}  // namespace orvek::platform::linux_os
