/*
 * Turns the round ledger into one line of Turkish text about repeated deaths and losses, and also
 * derives enemy names and an economy label. render_round_history_text sorts the rounds into deaths
 * and losses once, then each line builder appends to a shared list if its pattern repeats often
 * enough. OrderedGroups does the counting and keeps first-seen order, so the same ledger and agent
 * give the same text. The streak line has to come last, because it looks at the lines already
 * written.
 */
#include "detection/round_history.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "detection/match_context.h"
#include "ocr/log_safe_text.h"

namespace orvek::detection {
namespace {

constexpr std::size_t kEnemyListCap = 5;
// Also filters out the empty name that killer_name_of returns when it finds no killer.
constexpr std::size_t kMinKillerName = 3;

// Agents whose ultimate is a self-centred fighting tool: dying with it ready
// says little, so they get no ultimate line.
constexpr std::array<std::string_view, 7> kUltLineExempt = {"iso",   "jett",    "neon",   "clove",
                                                           "reyna", "phoenix", "chamber"};

/// Round numbers grouped by key, groups in the order their key first appears.
template <typename Key>
class OrderedGroups {
 public:
  struct Group {
    Key key;
    std::vector<std::uint32_t> rounds;
  };

  void add(Key key, std::uint32_t round) {
    // A linear search needs nothing but == on the key, so pairs and strings work without a hash or
    // an order.
    auto found = std::find_if(groups_.begin(), groups_.end(), [&](const Group& group) { return group.key == key; });
    if (found == groups_.end()) {
      groups_.push_back(Group{std::move(key), {round}});
    } else {
      found->rounds.push_back(round);
    }
  }
  [[nodiscard]] const std::vector<Group>& groups() const { return groups_; }
  /// The first group of the most rounds; null when there is none.
  [[nodiscard]] const Group* largest() const {
    // Points into groups_, so the result holds only until the next add, which may move the
    // vector's storage.
    const Group* best = nullptr;
    for (const Group& group : groups_) {
      // The strict comparison lets the earlier group win a tie: with "early" and "late" at 3
      // rounds each, the one seen first is returned.
      if (best == nullptr || group.rounds.size() > best->rounds.size()) best = &group;
    }
    return best;
  }

 private:
  std::vector<Group> groups_;
};

std::string round_labels(const std::vector<std::uint32_t>& rounds) {
  std::string out;
  for (const std::uint32_t round : rounds) {
    if (!out.empty()) out += ", ";
    out += fmt::format("R{}", round);
  }
  return out;
}

std::string capitalised(std::string name) {
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// A round whose result is not known counts as neither won nor lost, so it stays out of the loss
// lines and also ends a streak.
bool is_loss(const RoundRecord& record) { return record.result_known && !record.won; }

// Reports a killer who struck from the same place at least twice. "Killed by Jett" at "A Site" in
// rounds 2 and 5 becomes "Jett 2 kez a site bölgesinden öldürdü (R2, R5)".
void add_killer_place_lines(const std::vector<const RoundRecord*>& deaths, std::vector<std::string>& lines) {
  OrderedGroups<std::pair<std::string, std::string>> groups;
  for (const RoundRecord* death : deaths) {
    if (death->killer.empty() || death->death_position.empty()) continue;
    std::string name = killer_name_of(death->killer);
    if (name.size() < kMinKillerName) continue;
    // The place is lowered so that different capitals in the recognised text fall into one group;
    // the name is already lower case from killer_name_of.
    groups.add({std::move(name), core::ascii_lower(death->death_position)}, death->round_index);
  }
  for (const auto& group : groups.groups()) {
    if (group.rounds.size() < 2) continue;
    lines.push_back(fmt::format("{} {} kez {} bölgesinden öldürdü ({})", capitalised(group.key.first),
                                group.rounds.size(), group.key.second, round_labels(group.rounds)));
  }
}

void add_place_direction_lines(const std::vector<const RoundRecord*>& deaths, std::vector<std::string>& lines) {
  OrderedGroups<std::pair<std::string, std::string>> groups;
  for (const RoundRecord* death : deaths) {
    // "none" is a stored word for no direction, so it is skipped like an empty one; otherwise it
    // would form a group of its own.
    if (death->death_position.empty() || death->death_direction.empty() || death->death_direction == "none") continue;
    groups.add({core::ascii_lower(death->death_position), core::ascii_lower(death->death_direction)},
               death->round_index);
  }
  for (const auto& group : groups.groups()) {
    if (group.rounds.size() < 2) continue;
    lines.push_back(fmt::format("{} bölgesinde {}x {} açısından vuruluyorsun", group.key.first, group.rounds.size(),
                                group.key.second));
  }
}

void add_ult_line(const std::vector<const RoundRecord*>& deaths, std::string_view agent,
                  std::vector<std::string>& lines) {
  std::vector<std::uint32_t> ready;
  for (const RoundRecord* death : deaths) {
    if (death->ult_ready) ready.push_back(death->round_index);
  }
  // Tested before the exemption, so the skip is logged only when a line would otherwise have been
  // written.
  if (ready.size() < 2) return;
  const std::string lowered = core::ascii_lower(agent);
  if (std::find(kUltLineExempt.begin(), kUltLineExempt.end(), lowered) != kUltLineExempt.end()) {
    log::info("PATTERN", "ult-hazır satırı ATLANDI — '{}' muaf (kendine-dönük dövüş ult'u)",
              ocr::clean_ocr_text(lowered));
    return;
  }
  lines.push_back(fmt::format("{} round ult HAZIR halde öldün ({}) — ulti'yi harcamadan tutma", ready.size(),
                              round_labels(ready)));
}

void add_stage_line(const std::vector<const RoundRecord*>& deaths, std::vector<std::string>& lines) {
  OrderedGroups<std::string> groups;
  for (const RoundRecord* death : deaths) {
    // Other timings are left out of the count. That leaves two possible keys, which is why the
    // else branch below can take the group for "late" without a test.
    if (death->death_timing == "early" || death->death_timing == "late") {
      groups.add(death->death_timing, death->round_index);
    }
  }
  const auto* stage = groups.largest();
  // Only the larger group can speak: 3 early and 4 late deaths give the late line alone, and 2 of
  // each give none.
  if (stage == nullptr || stage->rounds.size() < 3) return;
  const std::string labels = round_labels(stage->rounds);
  if (stage->key == "early") {
    lines.push_back(fmt::format("{} round erken/entry'de öldün ({}) — ilk kontağı agresif alma, info topla",
                                stage->rounds.size(), labels));
  } else {
    lines.push_back(fmt::format("{} round geç/post-plant aşamada öldün ({}) — retake/plant sonrası pozisyonu "
                                "sağlamlaştır",
                                stage->rounds.size(), labels));
  }
}

/// The losses of one side; `with_place` and `without_place` are the two forms
/// of its line (size, place, count) and (size).
template <typename WithPlace, typename WithoutPlace>
void add_side_line(const std::vector<const RoundRecord*>& losses, std::string_view side, WithPlace with_place,
                   WithoutPlace without_place, std::vector<std::string>& lines) {
  std::vector<const RoundRecord*> side_losses;
  for (const RoundRecord* loss : losses) {
    if (loss->side == side) side_losses.push_back(loss);
  }
  if (side_losses.size() < 3) return;
  // Counts only the losses with a known place, so the place count can be below the loss count.
  // Four attacking losses, two of them at "b site", read "Saldırıda 4 round kayıp — b site'de 2
  // kez sıkıştın".
  OrderedGroups<std::string> places;
  for (const RoundRecord* loss : side_losses) {
    if (!loss->death_position.empty()) places.add(core::ascii_lower(loss->death_position), loss->round_index);
  }
  const auto* place = places.largest();
  // A place met once is no pattern; the line then falls back to the plain loss count.
  if (place != nullptr && place->rounds.size() >= 2) {
    lines.push_back(with_place(side_losses.size(), place->key, place->rounds.size()));
  } else {
    lines.push_back(without_place(side_losses.size()));
  }
}

void add_streak_line(const std::vector<RoundRecord>& ledger, std::vector<std::string>& lines) {
  std::size_t streak = 0;
  // Walks back from the newest round and stops at the first that is not a known loss.
  for (auto record = ledger.rbegin(); record != ledger.rend() && is_loss(*record); ++record) ++streak;
  if (streak < 3) return;
  // "kayıp" stands in all four side-line forms and in no other builder's fixed wording, so finding
  // it means the losses are already told. Rewording a side line, or using the word in another
  // line, would change when the streak appears.
  const bool side_line = std::any_of(lines.begin(), lines.end(),
                                     [](const std::string& line) { return line.find("kayıp") != std::string::npos; });
  if (!side_line) lines.push_back(fmt::format("Son {} round üst üste kaybedildi", streak));
}

}  // namespace

// Takes the run of letters a to z after the first "by ". "Killed by Jett 140" gives "jett" and "by
// KAY/O" gives "kay", as the slash ends the run. Without "by ", or with no letter right after it,
// the name is empty.
std::string killer_name_of(std::string_view killer_text) {
  const std::string lowered = core::ascii_lower(killer_text);
  const std::size_t by = lowered.find("by ");
  if (by == std::string::npos) return {};
  std::string name;
  for (std::size_t i = by + 3; i < lowered.size() && lowered[i] >= 'a' && lowered[i] <= 'z'; ++i) {
    name.push_back(lowered[i]);
  }
  return name;
}

std::string render_round_history_text(const std::vector<RoundRecord>& ledger, std::string_view agent) {
  // One round cannot show a repeat.
  if (ledger.size() < 2) return {};
  // Both lists point into the ledger, which must stay unchanged while they are in use. A round
  // that was lost and in which the player died stands in both.
  std::vector<const RoundRecord*> deaths;
  std::vector<const RoundRecord*> losses;
  for (const RoundRecord& record : ledger) {
    if (record.died) deaths.push_back(&record);
    if (is_loss(record)) losses.push_back(&record);
  }

  std::vector<std::string> lines;
  add_killer_place_lines(deaths, lines);
  add_place_direction_lines(deaths, lines);
  add_ult_line(deaths, agent, lines);
  add_stage_line(deaths, lines);
  add_side_line(
      losses, "attacking",
      [](std::size_t size, std::string_view place, std::size_t count) {
        return fmt::format("Saldırıda {} round kayıp — {}'de {} kez sıkıştın", size, place, count);
      },
      [](std::size_t size) { return fmt::format("Saldırıda {} round kayıp", size); }, lines);
  add_side_line(
      losses, "defending",
      [](std::size_t size, std::string_view place, std::size_t count) {
        return fmt::format("Savunmada {} round kayıp — {} sürekli düşüyor ({} kez)", size, place, count);
      },
      [](std::size_t size) { return fmt::format("Savunmada {} round kayıp", size); }, lines);
  add_streak_line(ledger, lines);
  // Returns an empty text and not a bare heading, so callers can leave the history out.
  if (lines.empty()) return {};

  return fmt::format("Geçmiş ({} round, {} ölüm, {} kayıp): {}", ledger.size(), deaths.size(), losses.size(),
                     fmt::join(lines, " | "));
}

std::string render_round_history_text() { return render_round_history_text(get_round_history(), get_match_agent()); }

std::vector<std::string> summarize_history_for_ai() {
  const std::string agent = get_match_agent();
  std::vector<std::string> result;
  // Skips the player's own agent and names already taken, so a call may add nothing and the size
  // has to be checked after it.
  const auto take = [&](std::string name) {
    if (!agent.empty() && name == agent) return;
    if (std::find(result.begin(), result.end(), name) != result.end()) return;
    result.push_back(std::move(name));
  };
  // Recent reads go first and killers from the ledger fill the places left, so when there are too
  // many names it is the killers that fall away.
  for (std::string& name : get_recent_agent_reads()) {
    take(std::move(name));
    if (result.size() >= kEnemyListCap) return result;
  }
  for (const RoundRecord& record : get_round_history()) {
    if (record.killer.empty()) continue;
    std::string name = killer_name_of(record.killer);
    if (name.size() < kMinKillerName) continue;
    take(std::move(name));
    if (result.size() >= kEnemyListCap) return result;
  }
  return result;
}

std::string economy_label_for_round(std::string_view economy, std::string_view mode, std::uint32_t round,
                                    bool score_parsed, std::uint32_t score_total, bool score_recent,
                                    bool mode_title_recent) {
  // A stated economy wins over any deduction; blank text and "unknown" both count as not stated.
  const std::string_view stated = core::trim_ascii(economy);
  if (!stated.empty() && stated != "unknown") return std::string(stated);
  const std::string_view trimmed_mode = core::trim_ascii(mode);
  const bool ranked = trimmed_mode == "competitive" || trimmed_mode == "unrated";
  std::uint32_t expected_total = 0;
  // The total must equal the rounds already played: 0 before round 1 and 12 before round 13, for
  // example 7:5. For other rounds, or without a parsed score, nothing is deduced.
  if (round == 1 && score_parsed) {
    expected_total = 0;
  } else if (round == 13 && score_parsed) {
    expected_total = 12;
  } else {
    return {};
  }
  // All conditions must hold together. Round 13 with a total of 11 means the score and the round
  // number disagree, so the label stays empty.
  if (score_total == expected_total && ranked && score_recent && !mode_title_recent) return "pistol";
  return {};
}

}  // namespace orvek::detection
