#pragma once
// Why the app shows the language it shows. The web UI pushes each language
// setting with a code saying where the value came from; an explicit change is
// recorded in the data folder ("lang-origin-ui.txt", "lang-origin-fb.txt":
// "<en|tr>|<origin>|<version>|<ms since epoch>"), and a re-applied stored
// value is explained by that record. Support reads the resulting log lines;
// nothing else reads the records.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_access.h"

namespace orvek::capture {

enum class LangSetting { ui, feedback };

struct LangOriginInfo {
  std::string_view code;
  std::string_view label;
};

/// The origin code (matched exactly after trimming) and its log label.
[[nodiscard]] std::optional<LangOriginInfo> lang_origin_label(std::string_view origin);

/// "<s> sn önce", with " (~<d> gün)" from one day on; a time in the future says
/// the clock was set back.
[[nodiscard]] std::string lang_record_age_text(std::int64_t then_ms, std::int64_t now_ms);

struct LangRecord {
  bool english = false;
  LangOriginInfo origin;
  std::string version;
  std::int64_t time_ms = 0;
};

/// A record file's content, or nothing for any shape but the four valid fields.
[[nodiscard]] std::optional<LangRecord> parse_lang_record(std::string_view content);

/// Process-wide: the previous value of each setting and the lock the two
/// settings share for their files. Created once by the app and handed to the
/// two language commands.
class LangOriginRecorder {
 public:
  using DataDir = std::function<std::filesystem::path()>;

  /// `data_dir` is asked at every push, as the data folder is never cached.
  LangOriginRecorder(platform::FileAccess& files, DataDir data_dir, std::string app_version)
      : files_(files), data_dir_(std::move(data_dir)), app_version_(std::move(app_version)) {}

  /// Records and logs one push of a setting; never fails (a record that
  /// cannot be written costs a warning line). Any thread.
  void log_lang_origin(LangSetting setting, bool english, std::optional<std::string_view> origin);

  void reset_for_test();

 private:
  [[nodiscard]] std::string describe_stored(const std::filesystem::path& path, bool english, std::int64_t now_ms);

  platform::FileAccess& files_;
  const DataDir data_dir_;
  const std::string app_version_;
  // 0: no push yet in this process, 1: "tr", 2: "en"; indexed by LangSetting.
  std::array<std::atomic<std::uint8_t>, 2> previous_{};
  // Pushes of the two settings take turns at the record files.
  std::mutex file_mutex_;
};

}  // namespace orvek::capture
