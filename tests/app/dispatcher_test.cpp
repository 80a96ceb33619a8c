/*
 * Checks the way of a command from the page to its handler and back. A call is looked up by name,
 * its arguments are read and typed, the handler runs either inline or in a task, and its result
 * becomes the reply. The recording handlers note the arguments and thread of each call, so the
 * tests compare what the handler received as well as what the page gets. A name that is not in the
 * table must leave the call as it was, while a known name with bad arguments is answered with a
 * rejection and its handler does not run.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "dispatch_call.h"
#include "recording_handlers.h"

namespace orvek::app {
namespace {

using core::Json;

class DispatcherTest : public testing::RecordingDispatcherTest {
 protected:
  // Waits for the reply, so when it returns a task's handler has already been recorded and inline
  // and task commands can be checked alike.
  testing::SentCall send(const std::string& command, Json args) {
    return testing::send_call(dispatcher_, command, std::move(args));
  }
};

TEST_F(DispatcherTest, EveryCommandReachesItsHandlerWithItsTypedArguments) {
  struct Case {
    const char* command;
    Json args;
    // Kept as a list in parameter order. An optional argument that was not sent appears as null:
    // set_ui_lang without a source gives "en" and null.
    Json expected;  // the arguments as the handler received them
    bool is_task;
  };
  const Json comp = Json::array({"Jett", "Sova"});
  // A braced list made up of pairs that start with a string becomes a JSON object, and other lists
  // become arrays. That is why the arguments here are objects and the expected values arrays.
  const Case cases[] = {
      {"open_url", {{"url", "https://example.test/a"}}, {"https://example.test/a"}, false},
      {"clear_auth", Json::object(), Json::array(), false},
      {"set_ui_lang", {{"lang", "en"}}, {"en", nullptr}, false},
      {"watch_status", {{"nav", "reload"}}, {"reload"}, false},
      {"stop_watching", {{"reason", "button"}}, {"app", "button"}, true},
      {"end_match_now", Json::object(), {"app"}, true},
      {"widget_status", Json::object(), Json::array(), false},
      {"overlay_ready", Json::object(), {"app"}, false},
      {"start_watching", {{"authToken", "a.b.c"}, {"force", true}}, {"app", "a.b.c", true}, true},
      {"report_ui_state", {{"screen", "dashboard"}, {"pageVisible", false}}, {"dashboard", false}, false},
      {"open_log_folder", Json::object(), Json::array(), false},
      {"report_ui_error", {{"code", "render"}}, {"render"}, false},
      {"reinstall_widget", Json::object(), Json::array(), false},
      {"set_feedback_lang", {{"lang", "tr"}, {"source", "settings"}}, {"tr", "settings"}, false},
      {"update_auth_token", {{"token", "x.y.z"}}, {"x.y.z"}, false},
      {"check_widget_upgrade", Json::object(), Json::array(), false},
      {"update_match_context",
       {{"map", "Ascent"}, {"agent", "Omen"}, {"rank", "Gold 2"}, {"mode", "competitive"}, {"side", "attack"},
        {"enemyComp", comp}},
       {"Ascent", "Omen", "Gold 2", "competitive", "attack", comp},
       false},
      {"valorant_display_mode", Json::object(), Json::array(), false},
      {"force_reinstall_widget", {{"consent", true}}, {true}, false},
      {"update_pattern_context", {{"context", "peeks too early"}}, {"peeks too early"}, false},
      {"telemetry_update_aborted", Json::object(), Json::array(), false},
      {"fix_valorant_display_mode", Json::object(), Json::array(), false},
      {"get_valorant_client_locale", Json::object(), Json::array(), false},
      {"telemetry_mark_update_started", Json::object(), Json::array(), true},
  };
  // A command added to the table without a row here fails at this line.
  ASSERT_EQ(std::size(cases), command_table().size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The record grows over all rows, so each row counts from where it began; exactly one more
    // call means the handler ran once.
    const std::size_t before = handlers_.calls().size();
    const testing::SentCall sent = send(c.command, c.args);
    ASSERT_TRUE(sent.taken);
    // With no reply set by the test, the recording handler answers with the name of the command,
    // so a call sent to the wrong handler would show here too.
    EXPECT_EQ(sent.reply, (shell::Reply{true, Json(c.command), {}}));
    const auto calls = handlers_.calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().command, c.command);
    EXPECT_EQ(calls.back().args, c.expected);
    // Task commands must run on a thread named "orvek-task"; an empty name stands for the inline
    // ones.
    EXPECT_EQ(calls.back().thread, c.is_task ? "orvek-task" : "");
  }
}

TEST_F(DispatcherTest, TableIsGroupedByNameLengthAndEveryNameFindsItself) {
  // The 24 names have 16 different lengths, from 8 for open_url to 29 for
  // telemetry_mark_update_started. A command with a new length needs that length added here.
  const std::set<std::size_t> lengths{8, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 24, 25, 26, 29};
  std::size_t previous = 0;
  std::set<std::string_view> names;
  for (const CommandSpec& spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    // Equal lengths are allowed, so the order of names within one length is left open.
    EXPECT_GE(spec.name.size(), previous);
    EXPECT_TRUE(lengths.contains(spec.name.size()));
    // Compares addresses: the lookup must return the table's own entry, not an equal copy. The
    // loop takes each entry by reference for the same reason.
    EXPECT_EQ(find_command(spec.name), &spec);
    names.insert(spec.name);
    previous = spec.name.size();
  }
  // Counts distinct names, so a name entered twice would be noticed.
  EXPECT_EQ(names.size(), 24u);
}

TEST_F(DispatcherTest, NamesThatAreNotExactlyACommandAreLeftUntouched) {
  // Several of these have the length of another command, so length alone must not decide:
  // "clear_auth " has 11 characters like set_ui_lang, "set_ui_lang\n" has 12 like watch_status,
  // and "watch_statuses" has 14 like start_watching. Others, such as "open_urlx" with 9, have a
  // length that no command has.
  const char* const names[] = {
      "Open_url",                       // case
      "OPEN_URL",                       //
      "start_Watching",                 //
      "open_urlx",                      // one extra character
      "clear_auth ",                    //
      "telemetry_mark_update_started_",  // one past the longest
      "open_ur",                        // one short, below the shortest
      "clear_autx",                     // same length as a command
      "set_ui_lang\n",                  //
      "",                               //
      "plugin:process|restart",         // the shell's own
      "watch_statuses",                 // a length with commands, none matching
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto [call, slot] = shell::make_invocation(name, {{"url", "https://example.test"}}, "main");
    EXPECT_FALSE(dispatcher_.dispatch_command(call));
    // Dispatch takes the call by reference and may move out of it, so a refusal has to leave name,
    // arguments and resolver whole for the caller to use further.
    EXPECT_EQ(call.command, name);
    EXPECT_EQ(call.args, (Json{{"url", "https://example.test"}}));
    EXPECT_FALSE(call.resolver.answered());
    EXPECT_FALSE(slot->answered());
  }
  EXPECT_TRUE(handlers_.calls().empty());
}

// Builds the text for an absent key, which names key and command twice: for "url" and "open_url"
// it is "invalid args `url` for command `open_url`: command open_url missing required key url".
std::string missing(const char* key, const char* command) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                     key);
}

// Builds the text for a key that is present with an unsuitable value; the caller passes the part
// about the type.
std::string wrong(const char* key, const char* command, const char* what) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, what);
}

// Null and absent differ by kind of argument. For an optional one both mean "not given" and reach
// the handler as null. For a required one, absence is reported as a missing key and null as a
// wrong type. A payload that is not an object acts as if it had no keys, so it fails a command
// with a required argument but suits one with only optional ones.
TEST_F(DispatcherTest, ArgumentKindsAcceptAndRejectAsThePageExpects) {
  struct Case {
    const char* name;
    const char* command;
    Json args;
    std::optional<Json> accepted;  // the handler's arguments, or
    std::string rejection;         // the rejection when not accepted
  };
  // A valid payload for update_match_context without its two optional keys, mode and side; the
  // rows for that command change one point of it at a time.
  const Json context = {{"map", "Bind"}, {"agent", "Sage"}, {"rank", "Iron 1"}, {"enemyComp", Json::array()}};
  // Returns a changed copy, replacing keys that exist and adding those that do not, so no row
  // affects another.
  const auto with = [&](std::initializer_list<std::pair<const char*, Json>> changes) {
    Json out = context;
    for (const auto& [key, value] : changes) out[key] = value;
    return out;
  };
  // Also works on a copy; it removes a required key so that its absence can be tested.
  const auto without = [&](const char* key) {
    Json out = context;
    out.erase(key);
    return out;
  };
  // Mind the brackets: Json{"u"} is a list with one element, the form in which arguments are
  // recorded, while Json("key") is a plain string, used as a payload that is not an object. Where
  // a row has two faults the earlier argument is reported: start_watching with no authToken and a
  // text for force is rejected for authToken alone.
  const Case cases[] = {
      {"text missing", "open_url", Json::object(), std::nullopt, missing("url", "open_url")},
      {"text of wrong type", "open_url", {{"url", 5}}, std::nullopt,
       wrong("url", "open_url", "invalid type: integer `5`, expected a string")},
      {"text null is not text", "update_auth_token", {{"token", nullptr}}, std::nullopt,
       wrong("token", "update_auth_token", "invalid type: null, expected a string")},
      {"extra keys ignored", "open_url", {{"url", "u"}, {"target", "_blank"}, {"x", {1, 2}}}, Json{"u"}, ""},
      {"payload not an object: keys missing", "report_ui_error", Json::array({"render"}), std::nullopt,
       missing("code", "report_ui_error")},
      {"payload not an object: optionals not given", "watch_status", Json("key"), Json{nullptr}, ""},
      {"optional text absent", "set_ui_lang", {{"lang", "en"}}, Json{"en", nullptr}, ""},
      {"optional text null", "set_ui_lang", {{"lang", "en"}, {"source", nullptr}}, Json{"en", nullptr}, ""},
      {"optional text of wrong type", "set_ui_lang", {{"lang", "en"}, {"source", 7}}, std::nullopt,
       wrong("source", "set_ui_lang", "invalid type: integer `7`, expected a string")},
      {"optional bool absent", "start_watching", {{"authToken", "t"}}, Json{"app", "t", nullptr}, ""},
      {"optional bool null", "start_watching", {{"authToken", "t"}, {"force", nullptr}}, Json{"app", "t", nullptr},
       ""},
      {"optional bool false", "start_watching", {{"authToken", "t"}, {"force", false}}, Json{"app", "t", false}, ""},
      {"optional bool of wrong type", "start_watching", {{"authToken", "t"}, {"force", "yes"}}, std::nullopt,
       wrong("force", "start_watching", "invalid type: string \"yes\", expected a boolean")},
      {"first bad argument wins", "start_watching", {{"force", "yes"}}, std::nullopt,
       missing("authToken", "start_watching")},
      {"start without arguments", "start_watching", Json::object(), std::nullopt,
       missing("authToken", "start_watching")},
      {"both optionals absent", "report_ui_state", Json::object(), Json{nullptr, nullptr}, ""},
      {"stop without a reason", "stop_watching", Json::object(), Json{"app", nullptr}, ""},
      {"stop with a null reason", "stop_watching", {{"reason", nullptr}}, Json{"app", nullptr}, ""},
      {"bool missing", "force_reinstall_widget", Json::object(), std::nullopt,
       missing("consent", "force_reinstall_widget")},
      {"bool null", "force_reinstall_widget", {{"consent", nullptr}}, std::nullopt,
       wrong("consent", "force_reinstall_widget", "invalid type: null, expected a boolean")},
      {"bool as text", "force_reinstall_widget", {{"consent", "true"}}, std::nullopt,
       wrong("consent", "force_reinstall_widget", "invalid type: string \"true\", expected a boolean")},
      {"bool false", "force_reinstall_widget", {{"consent", false}}, Json{false}, ""},
      {"empty list accepted", "update_match_context", context, Json{"Bind", "Sage", "Iron 1", nullptr, nullptr,
                                                                     Json::array()},
       ""},
      {"list missing", "update_match_context", without("enemyComp"), std::nullopt,
       missing("enemyComp", "update_match_context")},
      {"list with a number", "update_match_context", with({{"enemyComp", {"Jett", 5}}}), std::nullopt,
       wrong("enemyComp", "update_match_context", "invalid type: integer `5`, expected a string")},
      {"list given as text", "update_match_context", with({{"enemyComp", "Jett"}}), std::nullopt,
       wrong("enemyComp", "update_match_context", "invalid type: string \"Jett\", expected a sequence")},
      {"required map null", "update_match_context", with({{"map", nullptr}}), std::nullopt,
       wrong("map", "update_match_context", "invalid type: null, expected a string")},
      {"optional mode null", "update_match_context", with({{"mode", nullptr}, {"side", "defense"}}),
       Json{"Bind", "Sage", "Iron 1", nullptr, "defense", Json::array()}, ""},
      {"arguments read in order", "update_match_context", without("agent"), std::nullopt,
       missing("agent", "update_match_context")},
      {"task command rejects from its task", "stop_watching", {{"reason", false}}, std::nullopt,
       wrong("reason", "stop_watching", "invalid type: boolean `false`, expected a string")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = handlers_.calls().size();
    const testing::SentCall sent = send(c.command, c.args);
    // Holds for the rejected rows too: bad arguments are answered by the dispatcher and do not
    // turn the call into an unknown one.
    ASSERT_TRUE(sent.taken);
    const auto calls = handlers_.calls();
    if (c.accepted) {
      EXPECT_TRUE(sent.reply.ok) << sent.reply.error;
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back().args, *c.accepted);
    } else {
      // The whole reply is compared, so a rejection must also carry a null value and not only the
      // right text.
      EXPECT_EQ(sent.reply, (shell::Reply{false, nullptr, c.rejection}));
      EXPECT_EQ(calls.size(), before) << "the handler must not run";
    }
  }
}

TEST_F(DispatcherTest, HandlerRepliesAndErrorsReachThePageUnchanged) {
  struct Case {
    const char* name;
    CommandReply reply;
    shell::Reply expected;
  };
  // A failure reaches the page as a single text: the detail if there is one, otherwise the code.
  // So "too_large" is not sent, because its detail is, and "FSE_NO_CONFIG" goes out itself.
  const Case cases[] = {
      {"null", Json(nullptr), {true, nullptr, {}}},
      {"boolean", Json(true), {true, true, {}}},
      {"number", Json(7), {true, 7, {}}},
      {"object", Json{{"action", "ignored"}, {"rounds", 0}}, {true, {{"action", "ignored"}, {"rounds", 0}}, {}}},
      {"error detail is the text",
       fail("too_large", "Pattern context too large (max 32768 bytes)"),
       {false, nullptr, "Pattern context too large (max 32768 bytes)"}},
      {"code when there is no detail", fail("FSE_NO_CONFIG"), {false, nullptr, "FSE_NO_CONFIG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the row by reference, which is fine because both calls below are answered before the
    // loop moves on.
    handlers_.reply = [&](std::string_view) { return c.reply; };
    // An inline command first, then a task command with the same result, since the two kinds must
    // turn it into the same reply.
    EXPECT_EQ(send("update_pattern_context", {{"context", "x"}}).reply, c.expected);
    EXPECT_EQ(send("end_match_now", Json::object()).reply, c.expected) << "from a task";
  }
}

TEST_F(DispatcherTest, InlineCommandIsAnsweredBeforeDispatchReturns) {
  auto [call, slot] = shell::make_invocation("watch_status", Json::object(), "main");
  ASSERT_TRUE(dispatcher_.dispatch_command(call));
  // Must come before wait, which would hide a reply that arrived late.
  ASSERT_TRUE(slot->answered());
  EXPECT_EQ(slot->wait(std::stop_token{}), (shell::Reply{true, "watch_status", {}}));
}

TEST_F(DispatcherTest, ShellDispatcherIsTheSameDoor) {
  // The shell gets a callable instead of the dispatcher object. Both outcomes are tried through
  // it: a known name is taken and answered inline, and the same name with a capital letter is
  // refused and its slot left unanswered.
  const shell::Dispatcher door = dispatcher_.shell_dispatcher();
  auto [known, known_slot] = shell::make_invocation("clear_auth", Json::object(), "main");
  auto [unknown, unknown_slot] = shell::make_invocation("clear_Auth", Json::object(), "main");
  EXPECT_TRUE(door(known));
  EXPECT_TRUE(known_slot->answered());
  EXPECT_FALSE(door(unknown));
  EXPECT_FALSE(unknown_slot->answered());
}

}  // namespace
}  // namespace orvek::app
