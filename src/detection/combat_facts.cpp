#include "detection/combat_facts.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::detection {
namespace {

constexpr std::uint32_t kMaxCombatDamage = 2000;
constexpr std::size_t kMaxDamageDigits = 3;
constexpr std::size_t kRosterCap = 5;

struct CombatLayout {
  std::string_view anchor;
  std::string_view terminator;
  std::string_view kill_word;
  std::string_view assist_word;
};

// With "verilen" present the English layout is not tried: the Turkish panel
// also prints English ability names.
constexpr CombatLayout kLayouts[] = {
    {"verilen", "catisma", "oldu", "asist"},
    {"outgoing", "combat", "killed", "assist"},
};

bool is_damage_number(std::string_view word) {
  return !word.empty() && word.size() <= kMaxDamageDigits &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t number_value(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value;
}

}  // namespace

std::string format_quoted_names(std::span<const std::string> names) {
  // A plain loop: clang 14 cannot iterate libstdc++ 12's transform views.
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", names[i]);
  }
  out += ']';
  return out;
}

std::optional<CombatLabels> classify_combat_labels(std::string_view text) {
  const std::string folded = ocr::fold_turkish_letters(ocr::lower_case_full(text));
  const std::vector<std::string_view> words = ocr::split_white_space(folded);
  const auto find_word = [&](std::string_view word, std::size_t from) {
    return static_cast<std::size_t>(std::find(words.begin() + static_cast<std::ptrdiff_t>(from), words.end(), word) -
                                    words.begin());
  };

  const CombatLayout* layout = nullptr;
  std::size_t anchor = words.size();
  for (const CombatLayout& candidate : kLayouts) {
    anchor = find_word(candidate.anchor, 0);
    if (anchor < words.size()) {
      layout = &candidate;
      break;
    }
  }
  if (layout == nullptr) return std::nullopt;
  const std::size_t terminator = find_word(layout->terminator, anchor + 1);
  if (terminator >= words.size()) return std::nullopt;

  CombatLabels labels;
  bool number_pending = false;
  for (std::size_t i = anchor + 1; i < terminator; ++i) {
    const std::string_view word = words[i];
    if (is_damage_number(word)) {
      labels.damage += number_value(word);
      if (labels.damage > kMaxCombatDamage) return std::nullopt;
      number_pending = true;
    } else if (number_pending && word == layout->kill_word) {
      labels.kill = true;
      number_pending = false;
    } else if (number_pending && word == layout->assist_word) {
      labels.assist = true;
      number_pending = false;
    } else {
      return std::nullopt;
    }
  }
  return labels;
}

void parse_combat_report(const CombatLabels& labels) {
  const std::uint32_t death_seq = detection_statics().death_seq.load();
  if (death_seq == 0) return;
  auto& slot = MatchContextStore::instance().combat_facts;
  if (slot.is_damaged()) return;
  const bool stored = slot.write([&](std::optional<CombatFacts>& facts) {
    if (facts && facts->death_seq == death_seq) return false;
    facts = CombatFacts{death_seq, labels.damage, labels.kill, labels.assist};
    return true;
  });
  if (!stored) return;
  log::info("OCR-DEATH",
            "(O10b) çatışma raporu ayrıştırıldı: verilen hasar={} öldü={} asist={} (ölüm seq={}; gövdeye yalnız "
            "ORVEK_COMBAT_FACTS=1 ile)",
            labels.damage, labels.kill, labels.assist, death_seq);
}

void push_recent_agent_reads(std::span<const std::string> names) {
  if (names.empty()) return;
  const std::string agent = get_match_agent();
  std::optional<std::string> updated;
  (void)write_match_context([&](MatchContext& record) {
    std::vector<std::string>& roster = record.recent_agent_reads;
    const std::size_t before = roster.size();
    // The cap is checked after an append: a full roster still takes one new
    // name per report.
    for (const std::string& name : names) {
      if (name.empty() || name == agent) continue;
      if (std::find(roster.begin(), roster.end(), name) != roster.end()) continue;
      roster.push_back(name);
      if (roster.size() >= kRosterCap) break;
    }
    if (roster.size() != before) updated = format_quoted_names(roster);
  });
  if (updated) log::info("ENEMY-ROSTER", "Updated: {}", *updated);
}

}  // namespace orvek::detection
