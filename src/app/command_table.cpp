/*
 * Maps a command name to the code that unpacks its arguments and calls the matching handler
 * method. A caller looks the name up, reads from the entry which thread the work belongs on, and
 * invokes the route with an argument reader. Each route that takes arguments reads them first and
 * tests the reader once, so a handler never runs on partly read input. The table is constant and
 * the routes keep no state between calls.
 */
#include "app/command_table.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace orvek::app {

namespace {

using Runs = CommandRuns;
using H = CommandHandlers;

// The shapes several commands share: one required text, or a language with
// where the choice came from.
CommandReply route_text(ArgReader& in, H& h, std::string_view key, CommandReply (H::*method)(std::string)) {
  auto value = in.text(key);
  // After a failed read the value is just an empty string, so this test has to come before the
  // handler call.
  if (!in.ok()) return fail(in.error());
  // The call through the member pointer is still virtual, so it reaches the derived class's
  // handler.
  return (h.*method)(std::move(value));
}

// The language is required, its source optional. If both are wrong, the page hears about "lang",
// because it is read first.
CommandReply route_lang(ArgReader& in, H& h, CommandReply (H::*method)(std::string, std::optional<std::string>)) {
  auto lang = in.text("lang");
  auto source = in.optional_text("source");
  if (!in.ok()) return fail(in.error());
  return (h.*method)(std::move(lang), std::move(source));
}

// The numbers in the comments are the byte lengths of the names below them. find_command stops at
// the first longer name, so an entry placed after a longer one would not be found. A new command
// needs its place by length and a larger array size, and the shortest and longest limits must
// still cover it. The lambdas capture nothing, which lets them convert to plain function pointers.
constexpr std::array<CommandSpec, 24> kCommands{{
    // 8
    {"open_url", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) { return route_text(in, h, "url", &H::open_url); }},
    // 10
    {"clear_auth", Runs::inline_call, [](ArgReader&, H& h, AppHandle&) { return h.clear_auth(); }},
    // 11
    {"set_ui_lang", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) { return route_lang(in, h, &H::set_ui_lang); }},
    // 12
    {"watch_status", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) -> CommandReply {
       auto nav = in.optional_text("nav");
       if (!in.ok()) return fail(in.error());
       return h.watch_status(std::move(nav));
     }},
    // 13
    {"stop_watching", Runs::lifecycle_task,
     [](ArgReader& in, H& h, AppHandle& app) -> CommandReply {
       auto reason = in.optional_text("reason");
       if (!in.ok()) return fail(in.error());
       return h.stop_watching(app, std::move(reason));
     }},
    {"end_match_now", Runs::lifecycle_task, [](ArgReader&, H& h, AppHandle& app) { return h.end_match_now(app); }},
    {"widget_status", Runs::inline_call, [](ArgReader&, H& h, AppHandle&) { return h.widget_status(); }},
    {"overlay_ready", Runs::inline_call, [](ArgReader&, H& h, AppHandle& app) { return h.overlay_ready(app); }},
    // 14
    {"start_watching", Runs::lifecycle_task,
     [](ArgReader& in, H& h, AppHandle& app) -> CommandReply {
       auto token = in.text("authToken");
       // An absent or null "force" reaches the handler as an empty optional, distinct from an
       // explicit false.
       auto force = in.optional_bool("force");
       if (!in.ok()) return fail(in.error());
       return h.start_watching(app, std::move(token), force);
     }},
    // 15
    {"report_ui_state", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) -> CommandReply {
       // Both fields are optional, so a page may report either one without the other.
       auto screen = in.optional_text("screen");
       auto visible = in.optional_bool("pageVisible");
       if (!in.ok()) return fail(in.error());
       return h.report_ui_state(std::move(screen), visible);
     }},
    {"open_log_folder", Runs::inline_call, [](ArgReader&, H& h, AppHandle&) { return h.open_log_folder(); }},
    {"report_ui_error", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) { return route_text(in, h, "code", &H::report_ui_error); }},
    // 16
    {"reinstall_widget", Runs::inline_call, [](ArgReader&, H& h, AppHandle&) { return h.reinstall_widget(); }},
    // 17
    {"set_feedback_lang", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) { return route_lang(in, h, &H::set_feedback_lang); }},
    {"update_auth_token", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) { return route_text(in, h, "token", &H::update_auth_token); }},
    // 20
    {"check_widget_upgrade", Runs::inline_call,
     [](ArgReader&, H& h, AppHandle&) { return h.check_widget_upgrade(); }},
    {"update_match_context", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) -> CommandReply {
       // The fields are read one after another without checks between them: after a bad "map" the
       // remaining reads return empty values, and the half-filled context is dropped. "enemyComp"
       // must be present, though an empty array is accepted; "mode" and "side" may be missing.
       MatchContextArgs context;
       context.map = in.text("map");
       context.agent = in.text("agent");
       context.rank = in.text("rank");
       context.mode = in.optional_text("mode");
       context.side = in.optional_text("side");
       context.enemy_comp = in.texts("enemyComp");
       if (!in.ok()) return fail(in.error());
       return h.update_match_context(std::move(context));
     }},
    // 21
    {"valorant_display_mode", Runs::inline_call,
     [](ArgReader&, H& h, AppHandle&) { return h.valorant_display_mode(); }},
    // 22
    {"force_reinstall_widget", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) -> CommandReply {
       // Required, so a call that leaves consent out is rejected instead of being passed on as a
       // refusal.
       const bool consent = in.boolean("consent");
       if (!in.ok()) return fail(in.error());
       return h.force_reinstall_widget(consent);
     }},
    {"update_pattern_context", Runs::inline_call,
     [](ArgReader& in, H& h, AppHandle&) { return route_text(in, h, "context", &H::update_pattern_context); }},
    // 24
    {"telemetry_update_aborted", Runs::inline_call,
     [](ArgReader&, H& h, AppHandle&) { return h.telemetry_update_aborted(); }},
    // 25
    {"fix_valorant_display_mode", Runs::inline_call,
     [](ArgReader&, H& h, AppHandle&) { return h.fix_valorant_display_mode(); }},
    // 26
    {"get_valorant_client_locale", Runs::inline_call,
     [](ArgReader&, H& h, AppHandle&) { return h.get_valorant_client_locale(); }},
    // 29
    {"telemetry_mark_update_started", Runs::task,
     [](ArgReader&, H& h, AppHandle&) { return h.telemetry_mark_update_started(); }},
}};

}  // namespace

// The span refers to static storage and stays valid for the whole run.
std::span<const CommandSpec> command_table() noexcept { return kCommands; }

const CommandSpec* find_command(std::string_view name) noexcept {
  // Rejects empty and oversized names before the table is walked. A length inside the range may
  // still have no group: an 18-byte name skips the entries up to 17 bytes and stops at the first
  // one of 20, with no text compared.
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  for (const CommandSpec& spec : kCommands) {
    // Sorted by length: skip the shorter groups, stop after this one.
    if (spec.name.size() < name.size()) continue;
    if (spec.name.size() > name.size()) break;
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace orvek::app
