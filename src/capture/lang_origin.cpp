/*
 * Logs where each pushed language value came from and keeps the last explicit change of each
 * setting in a one-line record file. log_lang_origin is the entry point: a known origin other than
 * "stored" replaces the record, while "stored" reads it back through describe_stored and
 * parse_lang_record to explain the value. The previous value of each setting lives in an atomic,
 * and one mutex covers the file work of both settings.
 */
#include "capture/lang_origin.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "capture/probe_text.h"
#include "core/clock.h"
#include "core/log.h"

namespace orvek::capture {

namespace {

constexpr std::string_view kStored = "stored";
// A record is one short line; anything bigger is not ours.
constexpr std::size_t kRecordReadLimit = 4096;
constexpr std::int64_t kDayMs = 86'400'000;

constexpr std::array<LangOriginInfo, 9> kOrigins = {{
    {"stored", "saklı değer"},
    {"detect_tz", "ilk açılış tespiti (saklı değer yoktu): saat dilimi Türkiye → tr"},
    {"detect_navlang", "ilk açılış tespiti (saklı değer yoktu): sistem dil listesinde Türkçe → tr"},
    {"detect_none", "ilk açılış tespiti (saklı değer yoktu): Türkiye/Türkçe işareti yok → en"},
    {"detect_error", "ilk açılış tespiti (saklı değer yoktu): ortam okunamadı → varsayılan tr"},
    {"login_toggle", "giriş ekranı dil anahtarı"},
    {"login_follow", "giriş ekranı dil anahtarı (koçluk dili hiç seçilmemişti → arayüz dilini izledi)"},
    {"settings", "Ayarlar düğmesi"},
    {"onboarding", "ilk kurulum kartı düğmesi"},
}};

std::string_view lang_code(bool english) { return english ? "en" : "tr"; }
std::string_view setting_name(LangSetting setting) { return setting == LangSetting::ui ? "ui" : "feedback"; }
std::size_t index_of(LangSetting setting) { return setting == LangSetting::ui ? 0 : 1; }

const char* record_file_name(LangSetting setting) {
  return setting == LangSetting::ui ? "lang-origin-ui.txt" : "lang-origin-fb.txt";
}

// Takes the codes log_lang_origin stores in previous_; 0, meaning no earlier push, falls to the
// dash.
std::string_view previous_text(std::uint8_t previous) {
  switch (previous) {
    case 1:
      return "tr";
    case 2:
      return "en";
    default:
      return "—";
  }
}

// Empty fields are kept, so "en||1" gives three fields and a trailing bar adds an empty one. Empty
// text still gives one field, which lets the caller check the shape by count alone.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  while (true) {
    const auto bar = text.find('|');
    fields.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return fields;
    text.remove_prefix(bar + 1);
  }
}

bool is_version_text(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
}

// The whole text must be a number: trailing characters and values outside 64 bits give nothing.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so a leading plus is removed by hand. Without the
  // second check "+-5" would then pass as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<LangOriginInfo> lang_origin_label(std::string_view origin) {
  const std::string_view code = trim_ascii(origin);
  for (const LangOriginInfo& info : kOrigins) {
    if (info.code == code) return info;
  }
  return std::nullopt;
}

// Works in whole units, rounded down: a difference of 90,000,000 ms gives 90000 seconds and about
// 1 day.
std::string lang_record_age_text(std::int64_t then_ms, std::int64_t now_ms) {
  if (now_ms < then_ms) return "zamanı ileride (saat geri alınmış)";
  // Subtracting as unsigned keeps the result defined even when the two times are further apart
  // than a signed 64-bit value can hold; the check above ensures it is not negative.
  const std::uint64_t delta = static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(then_ms);
  const std::uint64_t seconds = delta / 1000;
  if (delta < static_cast<std::uint64_t>(kDayMs)) return fmt::format("{} sn önce", seconds);
  return fmt::format("{} sn önce (~{} gün)", seconds, delta / static_cast<std::uint64_t>(kDayMs));
}

std::optional<LangRecord> parse_lang_record(std::string_view content) {
  const auto fields = split_fields(trim_ascii(content));
  if (fields.size() != 4) return std::nullopt;
  const std::string_view lang = trim_ascii(fields[0]);
  if (lang != "en" && lang != "tr") return std::nullopt;
  const auto origin = lang_origin_label(fields[1]);
  // "stored" is a valid origin for a push but not for a record, since a record names the change
  // that set the value and log_lang_origin never writes one with that code.
  if (!origin || origin->code == kStored) return std::nullopt;
  const std::string_view version = trim_ascii(fields[2]);
  if (!is_version_text(version)) return std::nullopt;
  const auto time = parse_i64(trim_ascii(fields[3]));
  if (!time || *time <= 0) return std::nullopt;
  return LangRecord{lang == "en", *origin, std::string(version), *time};
}

// Called with file_mutex_ held. A record that cannot be read and one that does not parse get the
// same text as no record at all. A record for the other language is still described, but as a
// mismatch with the value now in use.
std::string LangOriginRecorder::describe_stored(const std::filesystem::path& path, bool english, std::int64_t now_ms) {
  auto content = files_.read_file(path, kRecordReadLimit);
  const auto record = content ? parse_lang_record(*content) : std::nullopt;
  if (!record) return "saklı değer — son değişiklik kaydı yok (değer bu teşhisten önceki bir sürümde yazılmış)";
  const std::string age = lang_record_age_text(record->time_ms, now_ms);
  if (record->english == english) {
    return fmt::format("saklı değer — son değişiklik: {}, v{}, {}", record->origin.label, record->version, age);
  }
  return fmt::format(
      "saklı değer — son değişiklik kaydı BAŞKA değeri gösteriyor ({}: {}, v{}, {}) → bu değer kayıt dışı yazılmış "
      "(kayıttan önceki/sonraki başka bir sürüm)",
      lang_code(record->english), record->origin.label, record->version, age);
}

void LangOriginRecorder::log_lang_origin(LangSetting setting, bool english, std::optional<std::string_view> origin) {
  // The exchange stores the new value and fetches the old one in a single step, so two
  // simultaneous pushes of one setting cannot both report the same predecessor by racing between a
  // read and a write.
  const std::uint8_t prev = previous_[index_of(setting)].exchange(english ? 2 : 1);
  const std::int64_t now_ms = core::wall_clock_ms();
  const auto path = data_dir_() / record_file_name(setting);
  // A missing origin and an unrecognised one both end up empty here; such a push is logged as
  // unknown and leaves the record file untouched.
  const std::optional<LangOriginInfo> info = origin ? lang_origin_label(*origin) : std::nullopt;

  std::string description;
  // Carried out of the locked block so that both log lines are written after the mutex is
  // released.
  std::optional<std::string> write_failure;
  {
    std::lock_guard guard(file_mutex_);
    if (!info) {
      description = "bilinmiyor";
    } else if (info->code != kStored) {
      // The field order must match parse_lang_record, and the version has to satisfy
      // is_version_text for the line to be accepted when read back. An English change from the
      // settings button reads "en|settings|", then the version, a bar and the time.
      const std::string line = fmt::format("{}|{}|{}|{}", lang_code(english), info->code, app_version_, now_ms);
      if (auto written = files_.replace_file(path, line); !written) {
        write_failure = fmt::format("{} dili son-değişiklik kaydı yazılamadı: {}", setting_name(setting),
                                    describe(written.error()));
      }
      description = std::string(info->label);
    } else {
      description = describe_stored(path, english, now_ms);
    }
  }
  log::info("lang", "{} lang = {} (kaynak: {}; önceki: {})", setting_name(setting), lang_code(english), description,
            previous_text(prev));
  if (write_failure) log::warn("lang", "{}", *write_failure);
}

// Clears only the remembered values, so the next push of each setting logs a dash as its
// predecessor; the record files stay.
void LangOriginRecorder::reset_for_test() {
  for (auto& previous : previous_) previous.store(0);
}

}  // namespace orvek::capture
