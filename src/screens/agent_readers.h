#pragma once
// Which agent the player plays and whether agent select and the lock-in are
// on screen. Each reader recognises one to three fixed regions of the frame
// at scale 1 on the watch thread and answers with a value; none fails.

#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"

namespace orvek::screens {

/// The player's agent from the in-match HUD (ability bar, buy menu, the name
/// at the bottom left), else by abilities, else beside the player's own
/// name. Nothing when the engine is not ready or no region names one agent.
/// Combat-report text in a region feeds the retro killer candidate.
/// `match_agent` is the match's agent so far (empty for none); it only
/// decides how a failed read is logged.
[[nodiscard]] std::optional<std::string> read_agent(const capture::CaptureFrame& frame, std::string_view match_agent);

/// As above, but with `buy_menu_possible` false the buy menu's right panel,
/// the largest of the places, is not read: the caller saw the health number,
/// which the open buy menu covers.
[[nodiscard]] std::optional<std::string> read_agent(const capture::CaptureFrame& frame, std::string_view match_agent,
                                                    bool buy_menu_possible);

/// The agent-select screen: the map and mode in the top-left corner, or the
/// lock-in button in the centre.
[[nodiscard]] bool confirm_agent_select(const capture::CaptureFrame& frame);

/// The lock-in notice under the agent grid.
[[nodiscard]] bool confirm_lock_in(const capture::CaptureFrame& frame);

/// The locked-in agent from the lock row, else from the right info card.
[[nodiscard]] std::optional<std::string> read_lock_in_card(const capture::CaptureFrame& frame);

/// The centre strip's text as recognised (lower case, not folded) when it
/// holds picking or lock-in words; nothing otherwise. Makes no engine check
/// of its own and stamps nothing.
[[nodiscard]] std::optional<std::string> read_lock_in_center(const capture::CaptureFrame& frame);

}  // namespace orvek::screens
