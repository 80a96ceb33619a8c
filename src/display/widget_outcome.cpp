/*
 * Turns the result of one script run and the script's log text into a run class, labels, event
 * codes and cleaned log lines. The last log line goes through parse_install_outcome, and
 * classify_install_run weighs the parsed verdict against the exit result. The label and event-code
 * functions then report the two, reading an error code from the detail text of failed outcomes
 * alone. The functions keep no state between calls, but the detail text is shared input:
 * parse_hresult, parse_locking_apps and compact_app_list each read it again.
 */
#include "display/widget_outcome.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "ocr/unicode_text.h"

namespace orvek::display {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";
// Kept in lower case because it is searched for in a lowered copy of the text.
constexpr std::string_view kClosedWords = "need to be closed";

// The prefix must not be empty, since every text starts with an empty one and the loop would not
// end.
std::string_view drop_leading(std::string_view text, std::string_view what) {
  while (text.starts_with(what)) text.remove_prefix(what.size());
  return text;
}

// Takes off one stamp: "[10:15] HATA: x" becomes "HATA: x". A bracket that is not followed later
// by "] " is taken as part of the message, and the line stays whole.
std::string_view drop_stamp(std::string_view text) {
  if (!text.starts_with('[')) return text;
  const std::size_t end = text.find("] ");
  if (end == std::string_view::npos) return text;
  return core::trim_ascii_start(text.substr(end + 2));
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  return std::string(ocr::first_chars(text, max_chars));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads exactly eight digits and ignores what follows them, so "0x80073d02)" gives "80073D02".
// Fewer than eight digits give nothing. The result is upper case so that it can be compared
// directly with kPackagesInUse.
std::optional<std::string> read_hex_after_0x(std::string_view text) {
  if (!(text.starts_with("0x") || text.starts_with("0X"))) return std::nullopt;
  text.remove_prefix(2);
  if (text.size() < 8) return std::nullopt;
  const std::string_view digits = text.substr(0, 8);
  if (!std::all_of(digits.begin(), digits.end(), is_hex_digit)) return std::nullopt;
  // A zero HRESULT means success, so it is not reported as an error code.
  if (digits == "00000000") return std::nullopt;
  std::string upper(digits);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; });
  return upper;
}

// Gives nothing for a missing outcome or one that is not Failed, so callers can pass any outcome
// without checking it first.
std::optional<std::string> failed_hresult(const std::optional<WidgetInstallOutcome>& outcome) {
  if (!outcome || outcome->kind != OutcomeKind::Failed) return std::nullopt;
  return parse_hresult(outcome->detail);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The package name of one piece of Windows' list ("Name_version_arch__hash"),
// or nothing when the piece is no package full name (the list ends there).
std::optional<std::string> package_name_of(std::string_view piece) {
  const std::size_t underscore = piece.find('_');
  // Without an underscore, or with nothing after it, the piece may be an ordinary word or a name
  // cut short, so it ends the list.
  if (underscore == std::string_view::npos || underscore + 1 >= piece.size()) return std::nullopt;
  const std::string_view name = piece.substr(0, underscore);
  if (name.size() < 3 || name.size() > 50) return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), is_name_char)) return std::nullopt;
  if (name.front() == '-' || name.front() == '.') return std::nullopt;
  return std::string(name);
}

struct Piece {
  std::size_t begin = 0;  // byte offsets into the text
  std::size_t end = 0;
};

// Pieces of `text` from `from` on, split at Unicode white space, "," and ";".
std::vector<Piece> list_pieces(std::string_view text, std::size_t from) {
  std::vector<Piece> pieces;
  std::size_t at = from;
  std::optional<std::size_t> start;
  for (const ocr::DecodedChar& ch : ocr::decode_utf8(text.substr(from))) {
    // Bytes that do not decode are kept inside the piece and never count as white space.
    const bool splits = ch.cp == U',' || ch.cp == U';' || (ch.valid && ocr::is_white_space(ch.cp));
    if (splits) {
      if (start) pieces.push_back({*start, at});
      start.reset();
    } else if (!start) {
      start = at;
    }
    at += ch.bytes;
  }
  if (start) pieces.push_back({*start, at});
  return pieces;
}

std::optional<std::size_t> after_closed_words(std::string_view text) {
  // The offset found in the lowered copy is also used on the original, which works because ASCII
  // lowering changes no byte positions.
  const std::size_t found = core::ascii_lower(text).find(kClosedWords);
  if (found == std::string::npos) return std::nullopt;
  return found + kClosedWords.size();
}

void add_unique(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

std::string replace_prefix(std::string code, std::string_view from, std::string_view to) {
  if (code.starts_with(from)) code.replace(0, from.size(), to);
  return code;
}

}  // namespace

std::string debug_form(const ScriptRunOutcome& run) {
  if (const auto* exit = std::get_if<ScriptExit>(&run)) return fmt::format("Exit({})", exit->code);
  if (std::holds_alternative<ScriptTimeout>(run)) return "Timeout";
  return "NoStart";
}

std::string_view serialised_name(OutcomeKind kind) noexcept {
  switch (kind) {
    case OutcomeKind::Installed:
      return "installed";
    case OutcomeKind::AlreadyInstalled:
      return "already_installed";
    case OutcomeKind::Failed:
      return "failed";
    case OutcomeKind::MsixMissing:
      return "msix_missing";
    case OutcomeKind::Unknown:
      break;
  }
  return "unknown";
}

std::string debug_form(const std::optional<WidgetInstallOutcome>& outcome) {
  if (!outcome) return "None";
  switch (outcome->kind) {
    case OutcomeKind::Installed:
      return "Installed";
    case OutcomeKind::AlreadyInstalled:
      return "AlreadyInstalled";
    case OutcomeKind::Failed:
      return fmt::format("Failed(\"{}\")", compact_app_list(outcome->detail));
    case OutcomeKind::MsixMissing:
      return "MsixMissing";
    case OutcomeKind::Unknown:
      break;
  }
  return "Unknown";
}

// The order matters: a byte-order mark or white space in front of the bracket would hide the
// stamp, as drop_stamp looks at the first character only.
std::string strip_log_stamp(std::string_view line) {
  line = core::trim_ascii(drop_leading(core::trim_ascii(line), kBom));
  return std::string(drop_stamp(line));
}

// The prefixes are matched with exact case at the start of the cleaned line, so the same words
// further along give Unknown. The "HATA:" text is kept because the error code and the locking
// packages are read from it later.
WidgetInstallOutcome parse_install_outcome(std::string_view line) {
  const std::string text = strip_log_stamp(line);
  const std::string_view view = text;
  if (view.starts_with("KURULDU:")) return {OutcomeKind::Installed, {}};
  if (view.starts_with("zaten kurulu")) return {OutcomeKind::AlreadyInstalled, {}};
  if (view.starts_with("HATA:")) {
    return {OutcomeKind::Failed, cut_chars(core::trim_ascii(view.substr(5)), kMaxDetailChars)};
  }
  if (view.starts_with("MSIX yok")) return {OutcomeKind::MsixMissing, {}};
  return {OutcomeKind::Unknown, {}};
}

// A timeout or failed start is Transient whatever the log says. Success needs both exit code 0 and
// an installed verdict, so exit code 1 after "KURULDU:" is Permanent. Among runs that exited, a
// Failed verdict carrying kPackagesInUse is the one case that stays Transient.
RunClass classify_install_run(const ScriptRunOutcome& run, const std::optional<WidgetInstallOutcome>& outcome) {
  const auto* exit = std::get_if<ScriptExit>(&run);
  if (exit == nullptr) return RunClass::Transient;
  if (!outcome) return RunClass::Permanent;
  const bool says_installed = outcome->kind == OutcomeKind::Installed || outcome->kind == OutcomeKind::AlreadyInstalled;
  if (exit->code == 0 && says_installed) return RunClass::Success;
  if (outcome->kind != OutcomeKind::Failed) return RunClass::Permanent;
  return parse_hresult(outcome->detail) == kPackagesInUse ? RunClass::Transient : RunClass::Permanent;
}

std::string install_class_label(RunClass run_class, const ScriptRunOutcome& run,
                                const std::optional<WidgetInstallOutcome>& outcome) {
  switch (run_class) {
    case RunClass::Success:
      return "TAMAM";
    case RunClass::Permanent: {
      if (!outcome) return "KALICI (bu koşuda log yok)";
      // The error code is tried first as the most precise reason; a Failed outcome without one
      // falls through to the serialised name.
      if (auto hresult = failed_hresult(outcome)) return fmt::format("KALICI (0x{})", *hresult);
      if (outcome->kind == OutcomeKind::MsixMissing) return "KALICI (MSIX yok)";
      return fmt::format("KALICI (son satır: {})", serialised_name(outcome->kind));
    }
    case RunClass::Transient:
      break;
  }
  if (std::holds_alternative<ScriptTimeout>(run)) return "GEÇİCİ (zaman aşımı)";
  if (std::holds_alternative<ScriptNoStart>(run)) return "GEÇİCİ (powershell başlatılamadı)";
  return fmt::format("GEÇİCİ (0x{} ERROR_PACKAGES_IN_USE)", failed_hresult(outcome).value_or(std::string(kPackagesInUse)));
}

// A code after the first "hresult:" wins. If none can be read there, the start of the text is
// tried, so both "Error, HRESULT: 0x80073D02" and "0x80073D02 ..." give "80073D02".
std::optional<std::string> parse_hresult(std::string_view text) {
  const std::size_t found = core::ascii_lower(text).find("hresult:");
  if (found != std::string::npos) {
    if (auto hresult = read_hex_after_0x(core::trim_ascii_start(text.substr(found + 8)))) return hresult;
  }
  return read_hex_after_0x(core::trim_ascii_start(text));
}

std::vector<std::string> parse_locking_apps(std::string_view detail) {
  std::vector<std::string> names;
  const auto from = after_closed_words(detail);
  if (!from) return names;
  for (const Piece& piece : list_pieces(detail, *from)) {
    auto name = package_name_of(core::trim_ascii(detail.substr(piece.begin, piece.end - piece.begin)));
    // The first piece that is no package name ends the list, so words of a following sentence are
    // not searched for names.
    if (!name) break;
    add_unique(names, std::move(*name));
    if (names.size() == kMaxLockingApps) break;
  }
  return names;
}

// Each prefix includes its dot, so a name such as "MicrosoftTools.App" does not match.
bool is_microsoft_package(std::string_view name) {
  const std::string lower = core::ascii_lower(name);
  return lower.starts_with("microsoft.") || lower.starts_with("microsoftwindows.") ||
         lower.starts_with("microsoftcorporationii.");
}

// Keeps the text up to the closing words, then names and counts: "need to be closed
// Microsoft.VCLibs.140.00_14_x64__h, Foo.Bar_1_x64__h" becomes "need to be closed
// Microsoft.VCLibs.140.00 +1 diğer uygulama". Unlike parse_locking_apps it has no limit of eight,
// so the count covers the whole list.
std::string compact_app_list(std::string_view text) {
  const auto from = after_closed_words(text);
  if (!from) return std::string(text);
  std::vector<std::string> microsoft;
  std::vector<std::string> others;
  std::optional<Piece> breaker;
  for (const Piece& piece : list_pieces(text, *from)) {
    auto name = package_name_of(core::trim_ascii(text.substr(piece.begin, piece.end - piece.begin)));
    if (!name) {
      breaker = piece;
      break;
    }
    std::vector<std::string>& list = is_microsoft_package(*name) ? microsoft : others;
    add_unique(list, std::move(*name));
  }
  // A text cut in the middle of a name still named one more application.
  const bool cut = ocr::char_count(text) > 599 && breaker && breaker->end == text.size();
  // A cut after the underscore still yields a full name and is already counted; the extra one is
  // for a name broken off before that.
  std::size_t other_count = others.size() + (cut ? 1 : 0);
  if (microsoft.empty() && others.empty() && !cut) return std::string(text);

  std::string out(text.substr(0, *from));
  for (const std::string& name : microsoft) out += " " + name;
  if (other_count != 0) out += fmt::format(" +{} diğer uygulama", other_count);
  if (cut) out += " (liste kesik)";
  // Text after the list is kept as it was, except when the breaking piece is itself the cut name.
  if (breaker && !cut) out += " " + std::string(text.substr(breaker->begin));
  return out;
}

std::string_view mode_name(RunMode mode) noexcept {
  switch (mode) {
    case RunMode::Auto:
      return "Auto";
    case RunMode::User:
      return "User";
    case RunMode::UserForce:
      break;
  }
  return "UserForce";
}

std::string install_event_code(bool success, const std::optional<WidgetInstallOutcome>& outcome, RunMode mode) {
  std::string code = "widget_install_ok";
  if (!success) {
    const auto hresult = failed_hresult(outcome);
    code = hresult ? "widget_install_fail:" + *hresult : std::string("widget_install_fail");
  }
  // Forced runs get their own codes: "widget_install_fail:80073D02" becomes
  // "widget_force_install_fail:80073D02".
  if (mode == RunMode::UserForce) code = replace_prefix(std::move(code), "widget_install_", "widget_force_install_");
  return code;
}

std::optional<std::string> upgrade_event_code(bool success, const std::optional<WidgetInstallOutcome>& outcome) {
  if (!success) {
    // RunMode::User keeps the plain "widget_install_" prefix, which this replacement needs in
    // order to match.
    return replace_prefix(install_event_code(false, outcome, RunMode::User), "widget_install_fail", "widget_upgrade_fail");
  }
  // The check found the package already in place, so there is no upgrade to report.
  if (outcome && outcome->kind == OutcomeKind::AlreadyInstalled) return std::nullopt;
  return "widget_upgrade_ok";
}

std::optional<std::string> classify_package_in_use(bool success, const std::optional<WidgetInstallOutcome>& outcome) {
  // A missing code also differs from kPackagesInUse, so past this line the outcome is known to
  // hold a value and can be dereferenced below.
  if (success || failed_hresult(outcome) != kPackagesInUse) return std::nullopt;
  const std::vector<std::string> apps = parse_locking_apps(outcome->detail);
  if (apps.empty()) return "widget_install_inuse:unknown";
  // The position here is the class number set in the chain below, and also the output order. Two
  // packages of one class give one entry, and the order of the apps does not matter: VCLibs
  // followed by the Xbox overlay gives "gamebar+vclibs".
  constexpr std::string_view kClasses[] = {"gamebar", "cbs", "vclibs", "uixaml", "netnative", "other"};
  bool seen[std::size(kClasses)] = {};
  const auto family = [](std::string_view lower, std::string_view base) {
    // The added dot lets "microsoft.vclibs.140.00" match while a longer word that merely begins
    // the same does not.
    return lower == base || lower.starts_with(std::string(base) + ".");
  };
  for (const std::string& app : apps) {
    const std::string lower = core::ascii_lower(app);
    std::size_t cls = 5;
    if (lower == "microsoft.xboxgamingoverlay") cls = 0;
    else if (lower.starts_with("microsoftwindows.client.")) cls = 1;
    else if (family(lower, "microsoft.vclibs")) cls = 2;
    else if (family(lower, "microsoft.ui.xaml")) cls = 3;
    else if (family(lower, "microsoft.net.native")) cls = 4;
    seen[cls] = true;
  }
  std::string code = "widget_install_inuse:";
  bool first = true;
  for (std::size_t i = 0; i < std::size(kClasses); ++i) {
    if (!seen[i]) continue;
    if (!first) code += "+";
    code += kClasses[i];
    first = false;
  }
  return code;
}

// The views point into the given text, which must outlive them. Empty lines are kept: "a\r\nb\n"
// gives "a", "b" and "", and an empty text gives one empty line.
std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string> script_lines_for_log(std::string_view new_part) {
  std::vector<std::string> lines;
  for (std::string_view line : split_log_lines(new_part)) {
    line = drop_stamp(core::trim_ascii(drop_leading(core::trim_ascii(line), kBom)));
    // Replacement characters and white space can alternate, so both are stripped until a pass
    // changes nothing.
    while (true) {
      const std::string_view before = line;
      line = core::trim_ascii_start(drop_leading(line, kReplacementChar));
      if (line == before) break;
    }
    if (!line.empty()) lines.push_back(cut_chars(line, kMaxDetailChars));
  }
  if (lines.size() <= 14) return lines;
  std::vector<std::string> kept(lines.begin(), lines.begin() + 12);
  // Of 20 lines, 12 are kept in front and one at the end, so the marker reads +7.
  kept.push_back(fmt::format("… (+{} satır)", lines.size() - 13));
  kept.push_back(lines.back());
  return kept;
}

// The stamp stays on the line; parse_install_outcome removes it. A text with nothing but blank
// lines gives no value rather than an empty string.
std::optional<std::string> last_log_line(std::string_view text) {
  std::optional<std::string> last;
  for (std::string_view line : split_log_lines(text)) {
    line = core::trim_ascii(drop_leading(core::trim_ascii(line), kBom));
    if (!line.empty()) last = std::string(line);
  }
  return last;
}

}  // namespace orvek::display
