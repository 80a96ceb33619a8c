/*
 * Reads Game Bar's JSON settings and its settings hive, decides whether the widget still needs
 * pinning, placing or click-through, and writes only what differs. A run starts in
 * pin_widget_in_settings, which looks at the current state and at two marker files in the data
 * folder before it ends any process. The JSON then goes through edit_settings_file, a read, edit,
 * back up, replace and read-back sequence around the pure text function edit_pin_settings. The
 * hive goes through set_click_through_value, which follows the same pattern. Checking and editing
 * share for_each_widget_entry and entry_matches, so both agree on what counts as correctly placed.
 */
#include "display/widget_settings.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "display/widget_files.h"
#include "display/widget_install.h"

namespace orvek::display {

namespace fs = std::filesystem;
using core::OrderedJson;

namespace {

constexpr std::size_t kMaxSettingsBytes = 16 * 1024 * 1024;
// Written once a run finds the widget pinned and placed at its start. From then on, a widget that
// does not read as pinned counts as the player's choice.
constexpr std::string_view kPinnedOk = "widget-pinned.ok";
/// Failed pin edits of this app version; after the allowance Game Bar is no
/// longer closed at every start for an edit that keeps failing.
constexpr std::string_view kPinRetry = "widget-pin.retry";
constexpr std::int64_t kFiletimeAtUnixEpoch = 116444736000000000;
constexpr const char* kGameBarProcesses[] = {"GameBar.exe", "GameBarFTServer.exe", "GameBarPresenceWriter.exe"};

// The whole text must be a number: the height part of "1920x1080x2" is "1080x2" and is refused
// because parsing stops before its end. std::from_chars takes no leading plus, so one is removed
// first and a second is refused.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Rejects documents whose rewrite would change a number: an integer too large
// for 64 bits is read as a float, and an out-of-range float as infinity, which
// the writer turns into null.
class NumberCheck final : public nlohmann::json_sax<OrderedJson> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  // The lexeme is the number as written in the file. 18446744073709551616 has no point or exponent
  // yet arrives here as a float, so writing it back would change its digits; 0.5 passes. Returning
  // true lets the walk go on, as one bad number is enough to leave the flag false.
  bool number_float(number_float_t value, const string_t& lexeme) override {
    const bool written_as_integer = lexeme.find_first_of(".eE") == string_t::npos;
    if (written_as_integer || !std::isfinite(value)) faithful = false;
    return true;
  }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Text that is not valid JSON is marked the same way, so the caller needs to look at one flag
  // only.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    faithful = false;
    return false;
  }
  bool faithful = true;
};

std::optional<OrderedJson> parse_settings(std::string_view text) {
  auto doc = core::parse_ordered_json(text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// Gives null both for a missing name and for a value that is no object, which lets callers walk
// down a path without checking types. The pointer refers into the object and must not be used
// after members are added to it.
const OrderedJson* member(const OrderedJson& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The result is always filled: a missing step on the path, or a value that is not a boolean, reads
// as false. The empty state arises only in callers, when the file could not be read or parsed.
std::optional<bool> read_pinned(const OrderedJson& doc) {
  const OrderedJson* profile = member(doc, "profile");
  const OrderedJson* storage = profile ? member(*profile, "settingsStorage") : nullptr;
  const OrderedJson* widget = storage ? member(*storage, kWidgetSettingsId) : nullptr;
  const OrderedJson* pinned = widget ? member(*widget, "pinned") : nullptr;
  return pinned != nullptr && pinned->is_boolean() && pinned->get<bool>();
}

// A missing or non-integer member reads as nothing and so differs from the wanted number. An entry
// with x stored as 1460.0 therefore counts as misplaced and is rewritten with integers.
bool entry_matches(const OrderedJson& entry, const WidgetRect& rect) {
  return read_json_integer(entry, "x") == rect.x && read_json_integer(entry, "y") == rect.y &&
         read_json_integer(entry, "w") == rect.w && read_json_integer(entry, "h") == rect.h;
}

bool is_widget_entry(const OrderedJson& entry) {
  const OrderedJson* id = member(entry, "id");
  return id != nullptr && id->is_string() && id->get_ref<const std::string&>() == kWidgetLayoutId;
}

// Calls `visit(entry, rect)` for each layout entry of the widget whose
// resolution key reads as one.
template <typename Doc, typename Visit>
void for_each_widget_entry(Doc& doc, Visit visit) {
  // Membership is tested before each operator[] because indexing a missing key would insert it in
  // a mutable document and is undefined on a const one. The template serves both: placement_right
  // passes a const document, edit_pin_settings a mutable one.
  auto* profile = doc.is_object() && doc.contains("profile") ? &doc["profile"] : nullptr;
  if (profile == nullptr || !profile->is_object() || !profile->contains("conf")) return;
  auto& conf = (*profile)["conf"];
  if (!conf.is_object()) return;
  for (auto it = conf.begin(); it != conf.end(); ++it) {
    const auto rect = widget_rect_for_resolution(it.key());
    if (!rect || !it.value().is_array()) continue;
    for (auto& entry : it.value()) {
      if (entry.is_object() && is_widget_entry(entry)) visit(entry, *rect);
    }
  }
}

bool placement_right(const OrderedJson& doc) {
  // Stays true when the widget has no layout entry at all, so an absent entry does not cause an
  // edit; the edit adds none either.
  bool right = true;
  for_each_widget_entry(doc, [&right](const OrderedJson& entry, const WidgetRect& rect) {
    if (!entry_matches(entry, rect)) right = false;
  });
  return right;
}

// The state is the first stored byte, whatever type the value comes back as; the time bytes after
// it are ignored. For the integer types that is the low byte, so 0x0101 is on and 0x0100 is off.
bool is_on(const platform::RegistryData& data) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&data)) return !bytes->empty() && (*bytes)[0] == 1;
  if (const auto* text = std::get_if<std::string>(&data)) return !text->empty() && (*text)[0] == '\x01';
  if (const auto* dword = std::get_if<std::uint32_t>(&data)) return (*dword & 0xFF) == 1;
  return (std::get<std::uint64_t>(data) & 0xFF) == 1;
}

// A failed read and an absent value both count as off, which makes the caller write the value.
bool reads_on(const platform::AppHive& hive) {
  const auto value = hive.value("LocalState", "ClickThrough");
  return value && *value && is_on(**value);
}

}  // namespace

// The widget is 440 wide with a margin of 20 at the top and right, hence 460. "1280x720" gives x
// 820, y 20, width 440 and height 680, as 720 - 40 is below the cap of 700.
std::optional<WidgetRect> widget_rect_for_resolution(std::string_view key) {
  const std::size_t x = key.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = parse_signed(key.substr(0, x));
  const auto height = parse_signed(key.substr(x + 1));
  if (!width || !height) return std::nullopt;
  // A width or height this far out is no screen; it must not overflow either.
  if (*width < INT64_MIN + 460 || *height < INT64_MIN + 40) return std::nullopt;
  return WidgetRect{*width - 460, 20, 440, std::min<std::int64_t>(*height - 40, 700)};
}

std::optional<std::int64_t> read_json_integer(const OrderedJson& object, std::string_view name) {
  const OrderedJson* value = member(object, name);
  if (value == nullptr) return std::nullopt;
  // Tested first because is_number_integer is also true for unsigned numbers, and reading
  // 9223372036854775808 as signed would turn it negative.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// Byte 0 is the state, followed by the time as a FILETIME, low byte first. FILETIME counts steps
// of 100 ns, so one millisecond is 10,000 of them: wall_ms 1 gives the epoch constant plus 10,000.
// A zero or negative clock falls back to the epoch itself.
std::vector<std::uint8_t> click_through_on_value(std::int64_t wall_ms) {
  const std::uint64_t filetime =
      wall_ms > 0 ? static_cast<std::uint64_t>(wall_ms) * 10'000 + kFiletimeAtUnixEpoch : kFiletimeAtUnixEpoch;
  std::vector<std::uint8_t> data{1};
  for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(filetime >> (8 * i)));
  return data;
}

// Works on text alone and touches no file. The number check runs first because the parsed document
// no longer shows which numbers were altered. A missing widget object is created, but a missing
// profile or settingsStorage refuses the edit.
std::optional<PinEdit> edit_pin_settings(std::string_view text) {
  NumberCheck check;
  (void)OrderedJson::sax_parse(text, &check);
  if (!check.faithful) return std::nullopt;
  auto doc = parse_settings(text);
  if (!doc || !doc->is_object() || !doc->contains("profile")) return std::nullopt;
  OrderedJson& profile = (*doc)["profile"];
  if (!profile.is_object() || !profile.contains("settingsStorage") || !profile["settingsStorage"].is_object()) {
    return std::nullopt;
  }
  OrderedJson& storage = profile["settingsStorage"];
  if (!storage.contains(kWidgetSettingsId)) storage[std::string(kWidgetSettingsId)] = OrderedJson::object();
  OrderedJson& widget = storage[std::string(kWidgetSettingsId)];
  if (!widget.is_object()) return std::nullopt;

  PinEdit edit;
  // Anything but a true boolean is replaced, including an explicit false. Respecting an unpinned
  // widget is thus left to pin_widget_in_settings, which must decide before this runs.
  for (const char* flag : {"pinned", "isFavorite"}) {
    const OrderedJson* value = member(widget, flag);
    if (value == nullptr || !value->is_boolean() || !value->get<bool>()) {
      widget[flag] = true;
      edit.changed = true;
    }
  }
  for_each_widget_entry(*doc, [&edit](OrderedJson& entry, const WidgetRect& rect) {
    if (entry_matches(entry, rect)) return;
    entry["x"] = rect.x;
    entry["y"] = rect.y;
    entry["w"] = rect.w;
    entry["h"] = rect.h;
    edit.changed = true;
  });
  // The text stays empty when nothing changed, so callers must look at `changed` before writing
  // it.
  if (edit.changed) edit.text = doc->dump();
  return edit;
}

// An existing backup is kept, so later edits do not replace the earliest copy. The extension
// passed in repeats the old one: "settings.dat" with ".dat.orvek-bak" becomes
// "settings.dat.orvek-bak".
void WidgetPinStep::backup_once(const fs::path& file, std::string_view backup_extension) {
  fs::path backup = file;
  backup.replace_extension(backup_extension);
  if (widget_files::exists(backup)) return;
  std::error_code error;
  fs::copy_file(file, backup, error);  // a failed copy does not stop the edit
}

WidgetPinStep::PinResult WidgetPinStep::edit_settings_file(const fs::path& settings) {
  const auto text = files_.read_file(settings, kMaxSettingsBytes);
  if (!text) return PinResult::Failed;
  const auto edit = edit_pin_settings(*text);
  if (!edit) return PinResult::Failed;
  if (!edit->changed) return PinResult::AlreadyRight;
  backup_once(settings, ".txt.orvek-bak");
  if (!files_.replace_file(settings, edit->text)) return PinResult::Failed;
  // Success is judged by the file as it reads now, not by the replace call. Only the pinned flag
  // is checked again, not the favourite flag or the placement.
  const auto again = files_.read_file(settings, kMaxSettingsBytes);
  const auto doc = again ? parse_settings(*again) : std::nullopt;
  return doc && read_pinned(*doc) == true ? PinResult::Written : PinResult::Failed;
}

// The copy is made before the hive is loaded, so it predates this call's write. An already set
// value returns early without a write. Off is returned only after a write that was accepted but
// does not read back as on.
ClickThroughResult WidgetPinStep::set_click_through_value(const fs::path& game_bar_folder) {
  const fs::path hive_file = game_bar_folder / "Settings" / "settings.dat";
  if (!widget_files::exists(hive_file)) return ClickThroughResult::Unreachable;
  backup_once(hive_file, ".dat.orvek-bak");
  auto hive = hives_.load_app_hive(hive_file);
  if (!hive) {
    log::warn("gb-auto", "RegLoadAppKey başarısız (kovan kilitli olabilir — Game Bar hâlâ açık?)");
    return ClickThroughResult::Unreachable;
  }
  if (!(*hive)->has_key("LocalState")) return ClickThroughResult::Unreachable;
  if (reads_on(**hive)) return ClickThroughResult::On;
  // The file-backed hive keeps no custom value types: the app-data boolean
  // type has no slot there, so the bytes go in as binary data.
  const platform::RegistryValue value{"ClickThrough", click_through_on_value(core::wall_clock_ms())};
  if (!(*hive)->set_value("LocalState", value)) return ClickThroughResult::Unreachable;
  return reads_on(**hive) ? ClickThroughResult::On : ClickThroughResult::Off;
}

// Each gate comes before the step it protects: no Game Bar folder ends the run, then the player's
// unpinning, then the case where all is already right. Only after these may Game Bar be closed.
void WidgetPinStep::pin_widget_in_settings(const fs::path& data_dir) {
  const auto game_bar = game_bar_data_folder(ports_);
  if (!game_bar) {
    log::info("gb-auto", "Game Bar paketi yok — atlanıyor");
    return;
  }
  const fs::path settings = *game_bar / "LocalState" / "profileDataSettings.txt";
  // An unreadable or unparsable file leaves this empty. With the marker present that ends the run
  // as an unpinned widget would; without it the run goes on to the edit.
  std::optional<bool> pinned;
  bool placed = true;
  if (const auto text = files_.read_file(settings, kMaxSettingsBytes)) {
    if (const auto doc = parse_settings(*text)) {
      pinned = read_pinned(*doc);
      placed = placement_right(*doc);
    }
  }
  const fs::path pinned_marker = data_dir / kPinnedOk;
  if (widget_files::exists(pinned_marker) && pinned != true) {
    log::info("gb-auto", "widget daha önce pinlendi, şimdi pinli değil (pinned={}) — kullanıcı kararı: Game Bar'a dokunulmuyor",
              pinned ? "false" : "undetermined");
    return;
  }
  // A pinned widget in the wrong place still goes on to the edit. If only click-through fails
  // below, the run continues as well: Game Bar is closed, the edit reports AlreadyRight, and the
  // hive is tried a second time.
  const bool pin_ok = pinned == true && placed;
  if (pin_ok) {
    if (!widget_files::exists(pinned_marker)) write_widget_marker(ports_, pinned_marker);
    if (set_click_through_value(*game_bar) == ClickThroughResult::On) {
      log::info("gb-auto", "pin + click-through zaten/artık AÇIK — dokunulmadı");
      return;
    }
  }
  log::info("gb-auto", "otomatik kurulum başlıyor (pin_ok={})", pin_ok);

  const std::uint32_t failed_pins = read_run_count(data_dir / kPinRetry, ports_.app_version);
  if (ports_.is_game_running()) {
    // Closing Game Bar under a running match would take its overlay away mid-game.
    log::info("gb-auto", "Valorant açık — Game Bar kapatılmadı, pin adımı sonraki açılışa kaldı");
  } else if (failed_pins >= kRunAllowance) {
    log::info("gb-auto", "pin v{} için {} kez yazılamadı — koşu hakkı bitti, Game Bar kapatılmıyor", ports_.app_version,
              failed_pins);
  } else {
    // Closing comes before the edit and the hive write, as an open Game Bar may keep the hive
    // locked; the pause gives the ended processes time to go.
    for (const char* name : kGameBarProcesses) ports_.kill_processes_named(name);
    (void)core::sleep_for(std::chrono::milliseconds(600));
    switch (edit_settings_file(settings)) {
      case PinResult::AlreadyRight:
        log::info("gb-auto", "pin zaten doğruydu");
        break;
      case PinResult::Written:
        log::info("gb-auto", "pin+favori YAZILDI ve doğrulandı");
        break;
      case PinResult::Failed:
        log::warn("gb-auto", "pin yazılamadı — manuel adım geçerli (onboarding)");
        // The file holds the app version and the new count on separate lines, so a second failure
        // stores 2 under that version. Only a failed pin edit counts, not a click-through failure.
        if (auto error = widget_files::write_text(data_dir / kPinRetry,
                                                  ports_.app_version + "\n" + std::to_string(failed_pins + 1))) {
          log::warn("gb-auto", "işaret yazılamadı ({}): {}", (data_dir / kPinRetry).string(), *error);
        }
        break;
    }
  }
  // Runs after all three branches above, even when Game Bar was left open because of the game or
  // the spent allowance, since click-through lives in a separate file. Its failure is only logged.
  switch (set_click_through_value(*game_bar)) {
    case ClickThroughResult::On:
      log::info("gb-auto", "ClickThrough AÇIK (yazıldı/da doğrulandı)");
      break;
    case ClickThroughResult::Off:
      log::warn("gb-auto", "ClickThrough yazımı DOĞRULANAMADI — manuel adım geçerli");
      break;
    case ClickThroughResult::Unreachable:
      log::warn("gb-auto", "ClickThrough kovanına erişilemedi — manuel adım geçerli");
      break;
  }
}

}  // namespace orvek::display
