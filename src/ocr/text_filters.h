#pragma once
// Not everything the engine reads is the game: the program's own coach overlay,
// a terminal or editor over the game window, and other players' chat lines all
// show up in recognised text. Readers drop such text with these filters.
//
// Pure functions, safe on any thread.

#include <array>
#include <string_view>

namespace orvek::ocr {

/// No line of the HUD is longer than this many bytes.
inline constexpr std::size_t kLongestHudText = 200;

/// Plain substrings that mark a developer's screen (terminal, editor, build
/// output) rather than the game.
inline constexpr auto DEV_NOISE_FRAGMENTS = std::to_array<std::string_view>({
    "npm",        "cmake",     "git",     "claude",      "terminal",   "vite",    "node",     "error:", "warning:",
    "http",       "localhost", ".js",     ".ts",         ".cpp",       "command", "install",  "sudo",   "bash",
    "powershell", "cmd",       "running", "build\\asan", "build/asan", ".exe",    "verified", "pid",    "process",
    "console",    "webpack",   "debug",   "compile",     "thread",     "asio::",  "async",    "await",  "fn ",
    "pub ",       "let ",      "printf(", "std::cout",   "src/shell",  "src\\",
});
static_assert(DEV_NOISE_FRAGMENTS.size() == 42);

/// Which form of the text an overlay fragment is looked for in.
enum class OverlayForm { unchanged, folded };

struct OverlayFragment {
  std::string_view text;
  OverlayForm form;
};

/// The program's own overlay and status texts, with their usual misreads.
inline constexpr auto OVERLAY_FRAGMENTS = std::to_array<OverlayFragment>({
    {"ölüm analizi", OverlayForm::unchanged},
    {"olum analizi", OverlayForm::unchanged},
    {"01 um anal", OverlayForm::unchanged},
    {"düşman pattern", OverlayForm::unchanged},
    {"dusman pattern", OverlayForm::unchanged},
    {"dijsman pattern", OverlayForm::unchanged},
    {"dijsman patterni", OverlayForm::unchanged},
    {"sonraki round", OverlayForm::unchanged},
    {"kos icgöru", OverlayForm::unchanged},
    {"kos icgorusu", OverlayForm::unchanged},
    {"kosicgör", OverlayForm::unchanged},
    {"koc icgör", OverlayForm::unchanged},
    {"gal ibiyet", OverlayForm::unchanged},
    {"yenilgi r", OverlayForm::unchanged},
    {"pozisyon kontrol", OverlayForm::unchanged},
    {"zamanlama hata", OverlayForm::unchanged},
    {"death analysis", OverlayForm::folded},
    {"enemy pattern", OverlayForm::folded},
    {"coach insight", OverlayForm::folded},
    {"pattern alert", OverlayForm::folded},
    {"waiting for analysis", OverlayForm::folded},
    {"dusman orunt", OverlayForm::folded},
    // The card's labels as lower-casing leaves a dotted capital ("i" and a
    // combining dot), which the unchanged forms above never match.
    {"olum analizi", OverlayForm::folded},
    {"sonraki round", OverlayForm::folded},
    {"next round", OverlayForm::folded},
    {"analiz bekleniyor", OverlayForm::folded},
    {"galibiyet", OverlayForm::folded},
    {"orvek aktif", OverlayForm::unchanged},
    {"orvek akti", OverlayForm::unchanged},
    {"aktif r", OverlayForm::unchanged},
    {"aktif | r", OverlayForm::unchanged},
    {"aktif |r", OverlayForm::unchanged},
    {"orvek", OverlayForm::unchanged},
    {"izleniyor valorant", OverlayForm::unchanged},
});
static_assert(OVERLAY_FRAGMENTS.size() == 34);

/// True for text longer than 200 bytes (no HUD line is that long) or holding
/// any of DEV_NOISE_FRAGMENTS.
[[nodiscard]] bool is_dev_noise_text(std::string_view text);

/// True when the text holds one of the program's own overlay texts. Pass the
/// recognised text as the region recogniser returns it (lower case).
[[nodiscard]] bool is_overlay_text(std::string_view text);

/// True for a team or all-chat line, or any "name: message" line except the
/// buy prompt ("bas: b", "b ve al"). Pass lower-case, folded text.
[[nodiscard]] bool is_chat_line(std::string_view text);

}  // namespace orvek::ocr
