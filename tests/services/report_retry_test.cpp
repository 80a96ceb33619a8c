/*
 * Drives the background resending of queued match reports against a real store file, a scripted
 * sender and a test clock. A pass fetches the due rows of the signed-in account, leases each one,
 * sends it and then deletes it, schedules it again or marks it permanent. The fixture's hooks
 * record what the retry code logs, counts and announces, and state() reads the resulting row
 * through a separate connection. Later tests cover the timer thread, and how opening the store
 * starts that thread, revives rows and recovers a lost match.
 */
#include "services/report_retry.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "core/log_capture.h"
#include "core/test_clock.h"
#include "report_store_fixture.h"
#include "services/persistence_init.h"
#include "services/report_codes.h"
#include "services/token_claims.h"
#include "support/temp_dir.h"

namespace orvek::services {
namespace {

using store_test::CapturedLines;
using store_test::RawDb;

// {"sub":"player-1"} and {"sub":"player-2"}, both valid until 2096; and player-1's expired in 2020.
constexpr const char* kToken1 = "h.eyJzdWIiOiJwbGF5ZXItMSIsImV4cCI6NDAwMDAwMDAwMH0.s";
constexpr const char* kToken2 = "h.eyJzdWIiOiJwbGF5ZXItMiIsImV4cCI6NDAwMDAwMDAwMH0.s";
constexpr const char* kExpiredToken1 = "h.eyJzdWIiOiJwbGF5ZXItMSIsImV4cCI6MTYwMDAwMDAwMH0.s";

// Both parts matter: an answer with the flag unset or a blank analysis id is treated as
// persist_unconfirmed.
const ReportSendOutcome kSaved = ReportAnswer{true, "analysis-1"};
// Counts as success for the queue: the server already has the report, so the row is deleted.
const ReportSendOutcome kConflict = ReportAlreadySaved{R"({"error":"exists"})"};
const ReportSendOutcome kUnavailable = ReportError{ReportErrorKind::Other, "http_503", 0, "Unavailable", "try later"};
const ReportSendOutcome kAuthExpired = ReportError{ReportErrorKind::Other, "auth_expired", 0, "Expired", "sign in"};

// Without a code the status supplies one, so 400 gives "http_400". A given code replaces it but
// leaves the status alone, which is why a 403 with code "auth_expired" is still counted as
// report_rejected_403.
ReportSendOutcome rejected(int status, std::string code = "") {
  if (code.empty()) code = "http_" + std::to_string(status);
  return ReportError{ReportErrorKind::Rejected, code, status, "Request Rejected", "The report was not created."};
}

// The rank is a number here, so the context read back from this payload has an empty rank. Zero
// rounds yields an empty array, which differs from a payload without the key.
std::string payload_with_rounds(int rounds) {
  core::Json payload = {{"map", "Ascent"}, {"agent", "Jett"}, {"rank", 7}, {"enemyComp", {"Sova", "Omen"}}};
  payload["rounds"] = core::Json::array();
  for (int i = 1; i <= rounds; ++i) payload["rounds"].push_back({{"round", i}});
  return payload.dump();
}

// Answers with the scripted outcomes in order, then with kSaved.
class FakeSender final : public MatchReportSender {
 public:
  // nullopt means the wrong shape and 0 means an empty list. Neither leads to a send; both end as
  // no_rounds_in_payload.
  std::optional<std::size_t> count_rounds(const core::Json& rounds) const override {
    if (!rounds.is_array()) return std::nullopt;
    for (const auto& round : rounds) {
      if (!round.is_object()) return std::nullopt;
    }
    return rounds.size();
  }

  // The request is recorded before an answer is chosen, so refused sends show up in requests()
  // too. The lock is needed because the thread test sends from the retry thread while the test
  // thread reads.
  ReportSendOutcome send_match_report(const ReportRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (script_.empty()) return kSaved;
    ReportSendOutcome next = script_.front();
    script_.pop_front();
    return next;
  }

  // Appends to what is left, so an answer that no send used up would go to the next send.
  void script(std::initializer_list<ReportSendOutcome> outcomes) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), outcomes);
  }
  std::vector<ReportRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> sent_match_ids() const {
    std::vector<std::string> ids;
    for (const auto& request : requests()) ids.push_back(request.match_id);
    return ids;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ReportSendOutcome> script_;
  std::vector<ReportRequest> requests_;
};

// Owns its strings, because the hook receives views that may not outlive the call.
struct Emitted {
  std::string window;
  std::string event;
  core::Json payload;
};

class ReportRetryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store.open_persistence(dir / "orvek.db")); }

  // The hooks read token and language at the moment they are called, so a test can change either
  // one between passes without building a new ReportRetry.
  RetryServices services() {
    RetryServices s;
    s.access_token = [this] {
      std::lock_guard lock(mutex);
      return token;
    };
    s.ui_language = [this] {
      std::lock_guard lock(mutex);
      return language;
    };
    s.record_error_code = [this](std::string_view code) {
      std::lock_guard lock(mutex);
      counted.emplace_back(code);
    };
    s.emit_to = [this](std::string_view window, std::string_view event, const core::Json& payload) {
      std::lock_guard lock(mutex);
      emitted.push_back({std::string(window), std::string(event), payload});
    };
    s.write_line = lines.sink();
    s.support_email = "help@example.test";
    return s;
  }

  // The row belongs to the hash of the token's user, the same value that a pass compares with the
  // current token.
  std::int64_t queue(std::string_view match, std::string_view payload, const char* owner_token = kToken1) {
    return store.enqueue_pending_match(user_hash_from_token(owner_token), match, payload).value();
  }

  // Goes through fetch_due, so a row that is still waiting out its back-off is not found and fails
  // the test. Move the clock before calling this for a row that was attempted earlier.
  PendingMatchRow row(std::int64_t id) {
    auto rows = store.fetch_due(100, user_hash_from_token(kToken1)).value();
    for (auto& r : rows) {
      if (r.id == id) return r;
    }
    ADD_FAILURE() << "row " << id << " is not due";
    return {};
  }

  // "status|attempt_count|last_error", or "deleted".
  std::string state(std::int64_t id) {
    // claim_until_ms follows last_error without a separator, so a lease that was not given back
    // changes the text. An expected "pending|0|" therefore also proves that the row is not leased.
    return RawDb(dir / "orvek.db")
        .text("SELECT sync_status || '|' || attempt_count || '|' || ifnull(last_error, '') || ifnull(claim_until_ms, "
              "'') FROM pending_matches WHERE id = ?",
              {id})
        .value_or("deleted");
  }

  std::vector<Emitted> notices() {
    std::lock_guard lock(mutex);
    return emitted;
  }

  core::ScopedTestClock clock;
  test::TempDir dir;
  CapturedLines lines;
  log::LogCapture logs;
  PendingMatchStore store{lines.sink()};
  FakeSender sender;
  ReportsInFlight in_flight;
  FailureNotices failure_notices;
  std::mutex mutex;
  std::string token = kToken1;
  std::string language = "en";
  std::vector<std::string> counted;
  std::vector<Emitted> emitted;
  // Has to stay the last member: it is built from the ones above and is destroyed before them.
  ReportRetry retry{store, sender, in_flight, failure_notices, services()};
};

TEST_F(ReportRetryTest, PassDrainsSavedAndAlreadySavedRowsAndKeepsTheRestForLater) {
  const std::int64_t saved = queue("m-saved", payload_with_rounds(3));
  // One millisecond between the rows gives them distinct creation times, so the order in which the
  // pass takes them is settled.
  clock->advance(std::chrono::milliseconds(1));
  const std::int64_t conflict = queue("m-409", payload_with_rounds(3));
  clock->advance(std::chrono::milliseconds(1));
  const std::int64_t outage = queue("m-503", payload_with_rounds(3));
  clock->advance(std::chrono::milliseconds(1));
  const std::int64_t expired = queue("m-401", payload_with_rounds(3));
  // One answer per row, in queue order: saved, already saved, outage, login expired.
  sender.script({kSaved, kConflict, kUnavailable, kAuthExpired});

  RetryTickState tick;
  retry.run_tick(tick);

  EXPECT_EQ(sender.sent_match_ids(), (std::vector<std::string>{"m-saved", "m-409", "m-503", "m-401"}));
  EXPECT_EQ(state(saved), "deleted");
  EXPECT_EQ(state(conflict), "deleted");
  EXPECT_EQ(state(outage), "failed_retryable|1|http_503");
  EXPECT_EQ(state(expired), "failed_retryable|0|auth_expired") << "a young row does not spend its budget on a login";
  EXPECT_TRUE(lines.contains("[A2-RETRY] flushed match_id=m-saved (id=1)"));
  EXPECT_TRUE(lines.contains("[A2-RETRY] flushed match_id=m-409 (id=2)"));
  EXPECT_TRUE(lines.contains("[A2-RETRY] retryable failure code=http_503 match_id=m-503 (attempt 1 → backoff)"));
  // Every lease taken in the pass must be given back, also for the rows that failed.
  EXPECT_TRUE(store.held_leases().empty());
  EXPECT_TRUE(notices().empty());

  const ReportRequest first = sender.requests()[0];
  EXPECT_EQ(first.token, kToken1);
  EXPECT_EQ(first.match_id, "m-saved");
  EXPECT_TRUE(first.persist_on_server);
  EXPECT_EQ(first.payload["rounds"].size(), 3u);
  // Mode and side are absent from the payload and the rank is not a string, so all three read as
  // empty.
  EXPECT_EQ(first.context, (ReportMatchContext{"Ascent", "Jett", "", "", "", {"Sova", "Omen"}}));

  // Both failures wait out their back-off: the 503 for 120 s, the uncounted 401 for 60 s.
  retry.run_tick(tick);
  EXPECT_EQ(sender.requests().size(), 4u);
  // After 60 s only m-401 is due, having no counted attempt. The outage row has one, which doubles
  // its wait to 120 s, so it needs the second step. The script is used up by now, so both resends
  // are answered with kSaved.
  clock->advance(std::chrono::milliseconds(60'000));
  retry.run_tick(tick);
  EXPECT_EQ(sender.sent_match_ids().back(), "m-401");
  EXPECT_EQ(sender.requests().size(), 5u);
  clock->advance(std::chrono::milliseconds(60'000));
  retry.run_tick(tick);
  EXPECT_EQ(sender.sent_match_ids().back(), "m-503");
  EXPECT_EQ(state(outage), "deleted");
}

// Each case queues a row under player-1, fetches it, changes the token if the case asks for it and
// flushes that one row. The state, the counters, the notice and the log lines are then compared.
TEST_F(ReportRetryTest, EachOutcomeIsRecordedAsItDeserves) {
  struct Case {
    const char* name;
    std::string payload;
    std::string token;
    std::optional<ReportSendOutcome> answer;  // nullopt: nothing is sent
    std::string expected_state;
    bool notice;
    std::vector<std::string> counted;
  };
  // A permanent row shows attempt count 10 even after its first try. A rejection is announced only
  // for the report with three rounds, not for the one with two, while an invalid response is
  // announced even with one. Rejections are also counted by status. Payloads that cannot be sent
  // become permanent without a notice or a count, and a missing or different account leaves the
  // row retryable at no cost.
  const Case cases[] = {
      {"saved", payload_with_rounds(3), kToken1, kSaved, "deleted", false, {}},
      {"answer without proof of saving", payload_with_rounds(3), kToken1, ReportAnswer{false, "analysis-1"},
       "failed_retryable|1|persist_unconfirmed", false, {}},
      {"answer with a blank analysis id", payload_with_rounds(3), kToken1, ReportAnswer{true, " \t"},
       "failed_retryable|1|persist_unconfirmed", false, {}},
      {"rate limited", payload_with_rounds(3), kToken1,
       ReportError{ReportErrorKind::Other, "ai_rate_limit_daily", 0, "Daily Limit Reached", "later"},
       "failed_retryable|0|ai_rate_limit_daily", false, {}},
      {"rejection of a full report", payload_with_rounds(3), kToken1, rejected(400),
       "failed_permanent|10|http_400", true, {"report_rejected_400"}},
      {"rejection of a short report", payload_with_rounds(2), kToken1, rejected(422),
       "failed_permanent|10|http_422", false, {"report_rejected_422"}},
      {"invalid response of a short report", payload_with_rounds(1), kToken1,
       ReportError{ReportErrorKind::InvalidResponse, "ai_invalid_shape", 0, "Invalid Response", "bad"},
       "failed_permanent|10|ai_invalid_shape", true, {}},
      // The code of a rejection may be one that never counts; the row is permanent all the same.
      {"rejection with a login code", payload_with_rounds(3), kToken1, rejected(403, "auth_expired"),
       "failed_permanent|10|auth_expired", true, {"report_rejected_403"}},
      {"payload is not JSON", "{\"rounds\":[", kToken1, std::nullopt, "failed_permanent|10|payload_corrupt", false, {}},
      {"payload nested 100,000 levels", R"({"rounds":[1],"pad":)" + std::string(100'000, '[') +
                                            std::string(100'000, ']') + "}",
       kToken1, std::nullopt, "failed_permanent|10|payload_corrupt", false, {}},
      {"no rounds key", R"({"map":"Bind"})", kToken1, std::nullopt, "failed_permanent|10|no_rounds_in_payload", false,
       {}},
      {"empty rounds", payload_with_rounds(0), kToken1, std::nullopt, "failed_permanent|10|no_rounds_in_payload",
       false, {}},
      {"rounds of the wrong shape", R"({"rounds":[1,2]})", kToken1, std::nullopt,
       "failed_permanent|10|no_rounds_in_payload", false, {}},
      {"payload is no object", "[1]", kToken1, std::nullopt, "failed_permanent|10|no_rounds_in_payload", false, {}},
      {"signed out meanwhile", payload_with_rounds(3), "", std::nullopt, "failed_retryable|0|no_auth_token", false,
       {}},
      {"another account signed in", payload_with_rounds(3), kToken2, std::nullopt,
       "failed_retryable|0|user_changed", false, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string match = "m" + std::to_string(n++);
    const std::int64_t id = queue(match, c.payload);
    // Fetched before the token changes, as when the user signs out or switches account between the
    // fetch and the send.
    const PendingMatchRow due = row(id);
    {
      // The block ends before the flush because the hooks lock the same mutex on this thread, and
      // std::mutex must not be locked twice by one thread.
      std::lock_guard lock(mutex);
      token = c.token;
      counted.clear();
      emitted.clear();
    }
    // The sender keeps its requests across cases, so only the difference belongs to this one.
    const std::size_t sent_before = sender.requests().size();
    // Scripted only when a send is expected; otherwise the unused answer would reach the next
    // case.
    if (c.answer) sender.script({*c.answer});

    retry.flush_pending_reports(due);

    EXPECT_EQ(sender.requests().size() - sent_before, c.answer ? 1u : 0u);
    EXPECT_EQ(state(id), c.expected_state);
    EXPECT_EQ(counted, c.counted);
    const auto sent_notices = notices();
    ASSERT_EQ(sent_notices.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      EXPECT_EQ(sent_notices[0].window, "main");
      EXPECT_EQ(sent_notices[0].event, "match-persistence-failed");
      const auto& error = std::get<ReportError>(*c.answer);
      // A notice for a refused report passes on the title and message of the sender's error
      // unchanged.
      EXPECT_EQ(sent_notices[0].payload,
                (core::Json{{"matchId", match}, {"code", error.code}, {"title", error.title},
                            {"message", error.message}}));
    }
    if (c.expected_state.starts_with("failed_permanent")) {
      // "failed_permanent|10|" is 20 characters long, so the rest of the expected state is the
      // error code.
      EXPECT_TRUE(lines.contains("[A2-RETRY] permanent failure code=" + c.expected_state.substr(20) +
                                 " match_id=" + match));
    }
    EXPECT_TRUE(store.held_leases().empty());
  }
  // m8 is the truncated payload, the ninth case counting from zero.
  EXPECT_EQ(logs.count("[A2-RETRY] payload JSON parse failed for match_id=m8: "), 1u);
  // Two cases lack proof of saving: the one with the flag unset and the one with the blank
  // analysis id.
  EXPECT_EQ(logs.count("[A2-RETRY] 200 ama kalıcılık KANITSIZ"), 2u);
  EXPECT_TRUE(logs.contains("[A2-RETRY] user mismatch: row owner=" + user_hash_from_token(kToken1) +
                            " current=" + user_hash_from_token(kToken2) + " — deferring flush"));
}

TEST_F(ReportRetryTest, RevivedRowRejectedAgainKeepsItsMark) {
  const std::int64_t id = queue("m1", payload_with_rounds(3));
  // Writes the state of a revived row directly: retryable again, with the prefix on its last
  // error.
  RawDb(dir / "orvek.db")
      .run("UPDATE pending_matches SET sync_status = 'failed_retryable', last_error = ? WHERE id = ?",
           {std::string_view("revived:network"), id});
  // Covers the 60 s back-off of a row without counted attempts, so that row() finds it due.
  clock->advance(std::chrono::milliseconds(60'000));
  sender.script({ReportError{ReportErrorKind::InvalidResponse, "ai_invalid_json", 0, "t", "m"}});
  retry.flush_pending_reports(row(id));
  // The new code replaces "network" but the prefix is carried over. Without it the row would look
  // as if it had not been revived before.
  EXPECT_EQ(state(id), "failed_permanent|10|revived:ai_invalid_json");
  EXPECT_EQ(store.revive_permanent_failures(), 0) << "an outage row comes back only once";
}

// Each row starts with nine counted attempts, so one more counted failure makes it permanent. The
// user is then told, in wording that depends on whether a later start will revive the row.
TEST_F(ReportRetryTest, SpentBudgetTellsTheUserOnceWhetherTheRowComesBack) {
  struct Case {
    const char* name;
    const char* language;
    const char* last_error;
    ReportSendOutcome answer;
    bool revivable;
    const char* title;
    const char* message_fragment;
  };
  // Whether the row can come back depends on the new code and on the previous error together: the
  // same 503 is revivable after "network" but not after "revived:network". The code "boom" belongs
  // to no class that is revived. The "de" case shows that a language other than English gets the
  // Turkish text.
  const Case cases[] = {
      {"outage, English", "en", "network", kUnavailable, true, "Match Report Not Saved",
       "ORVEK will retry saving it automatically the next time it starts or when you start watching."},
      {"outage revived before, Turkish", "tr", "revived:network", kUnavailable, false, "Maç Raporu Kaydedilemedi",
       "sorun sürerse help@example.test adresine yaz."},
      {"unknown failure, English", "en", "boom", ReportError{ReportErrorKind::Other, "boom", 0, "t", "m"}, false,
       "Match Report Not Saved", "if this keeps happening, contact help@example.test."},
      {"unproven answer, other language", "de", "persist_unconfirmed", ReportAnswer{false, ""}, true,
       "Maç Raporu Kaydedilemedi", "ORVEK'i bir sonraki açışında"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string match = "m" + std::to_string(n++);
    const std::int64_t id = queue(match, payload_with_rounds(3));
    // A last attempt at time 0 puts the back-off in the past, so the row is due at once despite
    // its nine attempts.
    RawDb(dir / "orvek.db")
        .run("UPDATE pending_matches SET sync_status = 'failed_retryable', attempt_count = 9, last_attempt_ms = 0, "
             "last_error = ? WHERE id = ?",
             {std::string_view(c.last_error), id});
    {
      std::lock_guard lock(mutex);
      language = c.language;
      emitted.clear();
    }
    sender.script({c.answer});
    retry.flush_pending_reports(row(id));

    // An answer that proves no saving carries no error code, so the code the retry assigns is
    // expected instead.
    const std::string code = std::get_if<ReportError>(&c.answer) ? std::get<ReportError>(c.answer).code
                                                                  : std::string("persist_unconfirmed");
    EXPECT_TRUE(state(id).starts_with("failed_permanent|10|"));
    EXPECT_TRUE(lines.contains("[A2-RETRY] retryable failure code=" + code + " match_id=" + match +
                               " (attempt 10 → backoff)"));
    EXPECT_TRUE(lines.contains("[A2-RETRY] deneme bütçesi tükendi — satır kalıcı işaretlendi, kullanıcı "
                               "bilgilendiriliyor (code=" + code + " match_id=" + match + ")"));
    EXPECT_TRUE(logs.contains("[A2-RETRY] terfi bildirimi: code=" + code + " match_id=" + match +
                              " kurtarılabilir=" + (c.revivable ? "true" : "false")));
    const auto sent = notices();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload["matchId"], match);
    EXPECT_EQ(sent[0].payload["code"], code);
    EXPECT_EQ(sent[0].payload["title"], c.title);
    EXPECT_NE(sent[0].payload["message"].get<std::string>().find(c.message_fragment), std::string::npos)
        << sent[0].payload["message"];

    // Spent once more (after a revive): the user was told already in this process.
    RawDb(dir / "orvek.db")
        .run("UPDATE pending_matches SET sync_status = 'failed_retryable', attempt_count = 9 WHERE id = ?", {id});
    // The failed send has renewed the last attempt time. The cap is the longest back-off there is,
    // so waiting that long makes the row due whatever its count.
    clock->advance(std::chrono::milliseconds(kBackoffCapMs));
    sender.script({c.answer});
    retry.flush_pending_reports(row(id));
    EXPECT_EQ(notices().size(), 1u);
  }
}

TEST_F(ReportRetryTest, RowLeasedElsewhereOrPostedLiveIsLeftAlone) {
  const std::int64_t leased = queue("m-leased", payload_with_rounds(3));
  const std::int64_t live = queue("m-live", payload_with_rounds(3));
  // A second store on the same file plays the other process; its lease reaches the first store
  // only through the database.
  PendingMatchStore other([](std::string_view) {});
  ASSERT_TRUE(other.open_persistence(dir / "orvek.db"));
  ASSERT_TRUE(other.claim_row(leased, kReportLeaseMs).value().claimed);
  // Marks the match as being posted live, so the flush must skip it although its row can be
  // leased.
  const auto guard = in_flight.mark_report_in_flight("m-live");

  // A row leased elsewhere is still listed as due; the lease comes to light only when the flush
  // tries to claim the row.
  const PendingMatchRow leased_row = row(leased);
  const PendingMatchRow live_row = row(live);
  retry.flush_pending_reports(leased_row);
  retry.flush_pending_reports(live_row);

  EXPECT_TRUE(sender.requests().empty());
  EXPECT_TRUE(lines.contains("[A2-RETRY] skip — satır kiralı (başka ORVEK süreci ya da canlı rapor POST'u "
                             "gönderiyor), match_id=m-leased — deneme yakılmadı (Y18)"));
  EXPECT_TRUE(lines.contains("[A2-RETRY] skip — canlı rapor POST'u sürüyor (match_id=m-live), deneme yakılmadı"));
  EXPECT_EQ(state(live), "pending|0|") << "the pass's own lease on the live row is given back";
  EXPECT_TRUE(store.held_leases().empty());

  // With the mark removed, the same fetched row goes through, so the earlier skip left nothing
  // behind that blocks it.
  in_flight.remove_tracked_id(*guard);
  retry.flush_pending_reports(live_row);
  EXPECT_EQ(state(live), "deleted");
}

TEST_F(ReportRetryTest, StoreThatCannotLeaseStillSendsAndSaysSo) {
  const std::int64_t id = queue("m1", payload_with_rounds(3));
  // Fetched before the store is poisoned, because the fetch goes through that store. state() still
  // works afterwards, as it opens its own connection.
  const PendingMatchRow due = row(id);
  store.poison_for_test();

  retry.flush_pending_reports(due);

  EXPECT_EQ(sender.sent_match_ids(), std::vector<std::string>{"m1"});
  EXPECT_TRUE(lines.contains("[A2-RETRY] kira alınamadı (CONN poisoned) — kirasız deneniyor"));
  EXPECT_TRUE(lines.contains("[A2-RETRY] mark_synced failed for id=1: CONN poisoned"));
  // The report was sent but its row could not be deleted, so a later pass will send it again. An
  // already-saved answer then clears the row, as with m-409 in the first test.
  EXPECT_EQ(state(id), "pending|0|") << "the row stays queued for a later pass";
}

TEST_F(ReportRetryTest, ExpiredTokenHoldsFivePassesBackThenTheSixthRuns) {
  const std::int64_t id = queue("m1", payload_with_rounds(3));
  // Belongs to the same player as the queued row, so only the expiry can hold the pass back, not
  // an account mismatch.
  token = kExpiredToken1;
  sender.script({kAuthExpired});
  // Carries the number of postponed passes from one tick to the next; a fresh state for each call
  // would start the count again.
  RetryTickState tick;
  for (int i = 0; i < 5; ++i) retry.run_tick(tick);
  EXPECT_TRUE(sender.requests().empty());
  EXPECT_EQ(lines.count("[A2-RETRY] token dolmuş — flush ertelendi (en fazla 5 tik, sonra yine denenir)"), 1u);

  // After five postponements the pass goes ahead with the expired token. The server's login error
  // is then recorded without spending an attempt.
  retry.run_tick(tick);
  EXPECT_EQ(sender.requests().size(), 1u);
  EXPECT_EQ(state(id), "failed_retryable|0|auth_expired");

  retry.run_tick(tick);  // a new cycle of postponements, announced again
  EXPECT_EQ(lines.count("[A2-RETRY] token dolmuş"), 2u);
}

TEST_F(ReportRetryTest, SignedOutPassTouchesNothingAndOtherAccountsRowsAreNeverFetched) {
  const std::int64_t mine = queue("m-mine", payload_with_rounds(3));
  const std::int64_t theirs = queue("m-theirs", payload_with_rounds(3), kToken2);
  token.clear();
  RetryTickState tick;
  // Without a token there is no account whose rows could be fetched, so the pass ends before any
  // send and both rows stay as they were.
  retry.run_tick(tick);
  EXPECT_TRUE(sender.requests().empty());

  token = kToken1;
  retry.run_tick(tick);
  // The fetch is limited to the current account's hash, so the other row is not even tried. Its
  // state shows no attempt and no error.
  EXPECT_EQ(sender.sent_match_ids(), std::vector<std::string>{"m-mine"});
  EXPECT_EQ(state(mine), "deleted");
  EXPECT_EQ(state(theirs), "pending|0|");
}

TEST(ReportContextTest, ContextIsReadBackFromThePayloadWhenMapOrAgentIsKnown) {
  struct Case {
    const char* name;
    const char* payload;
    std::optional<ReportMatchContext> expected;
  };
  // A field of the wrong type reads as empty instead of failing the whole context. One entry that
  // is not a string empties the complete enemyComp list: ["Jett",4] gives no names, not just
  // "Jett". Without both map and agent there is no context, even if other fields are present.
  const Case cases[] = {
      {"all fields", R"({"map":"Bind","agent":"Sage","rank":"Gold 2","mode":"competitive","side":"attack",
                         "enemyComp":["Jett","Sova"]})",
       ReportMatchContext{"Bind", "Sage", "Gold 2", "competitive", "attack", {"Jett", "Sova"}}},
      {"agent only, odd types", R"({"map":null,"agent":"Sage","rank":3,"enemyComp":["Jett",4]})",
       ReportMatchContext{"", "Sage", "", "", "", {}}},
      {"map only, list is no list", R"({"map":"Bind","enemyComp":"Jett"})",
       ReportMatchContext{"Bind", "", "", "", "", {}}},
      {"neither map nor agent", R"({"rank":"Gold 2","side":"attack"})", std::nullopt},
      {"not an object", R"(["Bind"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_report_context(core::Json::parse(c.payload)), c.expected);
  }
}

TEST(ReportNoticeTest, GiveUpNoticeNamesSupportEvenWithoutAnAddress) {
  // The first argument selects English and the second says whether the row will be retried
  // automatically. With an empty address the text names ORVEK support, so the sentence does not
  // end in a gap.
  EXPECT_EQ(budget_exhausted_notice(true, false, "").message,
            "A match report could not be saved to the server after repeated attempts and won't be retried "
            "automatically; if this keeps happening, contact ORVEK support.");
  EXPECT_EQ(budget_exhausted_notice(false, false, "").message,
            "Bir maç raporu tekrar tekrar denenmesine rağmen sunucuya kaydedilemedi ve otomatik yeniden "
            "denenmeyecek; sorun sürerse ORVEK destek adresine yaz.");
}

TEST(ReportRetryThreadTest, FirstPassAfterThirtySecondsThenEveryMinuteAndStopsAtOnce) {
  // In manual mode time passes only through advance, so the 30 s and 60 s waits can be checked to
  // the millisecond without real waiting.
  core::ScopedTestClock clock(core::TestClock::Mode::manual);
  test::TempDir dir;
  PendingMatchStore store([](std::string_view) {});
  FakeSender sender;
  ReportsInFlight in_flight;
  FailureNotices notices;
  RetryServices services;
  // The remaining hooks stay empty; passes whose reports are all saved get by without them.
  services.access_token = [] { return std::string(kToken1); };
  services.write_line = [](std::string_view) {};
  ASSERT_TRUE(store.open_persistence(dir / "orvek.db"));
  const std::string owner = user_hash_from_token(kToken1);
  ASSERT_TRUE(store.enqueue_pending_match(owner, "m1", payload_with_rounds(3)));
  {
    ReportRetry retry(store, sender, in_flight, notices, services);
    EXPECT_TRUE(retry.spawn_persistence_thread());
    // A second call while the thread exists starts nothing and says so by returning false.
    EXPECT_FALSE(retry.spawn_persistence_thread());

    // The thread must be in its wait before the clock moves. Otherwise the advance could come
    // first and the 30 s would be counted from the later time.
    clock->wait_for_sleeps_started(1);
    clock->advance(std::chrono::milliseconds(29'999));
    // One millisecond short of the deadline the thread must still be asleep; checking that first
    // makes the empty request list meaningful.
    clock->wait_for_sleepers(1);
    EXPECT_TRUE(sender.requests().empty());
    clock->advance(std::chrono::milliseconds(1));
    clock->wait_for_sleeps_started(2);  // the first pass is done when the next wait begins
    EXPECT_EQ(sender.sent_match_ids(), std::vector<std::string>{"m1"});

    // Queued while the thread waits, so it goes out with the next regular pass and does not wake
    // the thread early.
    ASSERT_TRUE(store.enqueue_pending_match(owner, "m2", payload_with_rounds(3)));
    clock->advance(std::chrono::milliseconds(59'999));
    clock->wait_for_sleepers(1);
    EXPECT_EQ(sender.requests().size(), 1u);
    clock->advance(std::chrono::milliseconds(1));
    clock->wait_for_sleeps_started(3);
    EXPECT_EQ(sender.sent_match_ids(), (std::vector<std::string>{"m1", "m2"}));
  }  // leaving the scope stops the thread in its wait and joins it
  // No sleeper is left, so the destructor ended the wait although the clock was not advanced
  // again.
  EXPECT_EQ(clock->sleepers(), 0);
}

TEST(PersistenceInitTest, FirstOpenStartsTheRetryThreadAndEveryCallRevives) {
  core::ScopedTestClock clock(core::TestClock::Mode::manual);
  log::LogCapture logs;
  test::TempDir dir;
  PendingMatchStore store([](std::string_view) {});
  FakeSender sender;
  ReportsInFlight in_flight;
  FailureNotices notices;
  // The hooks can stay empty because the manual clock is not advanced here: the spawned thread
  // remains in its first wait and runs no pass.
  ReportRetry retry(store, sender, in_flight, notices, RetryServices{});
  // "blocked" is a regular file, so the directory for the database cannot be created at that path.
  const auto blocked = dir.write("blocked", "x") / "orvek.db";
  const auto path = dir / "data" / "orvek.db";

  // A failed open reports false and starts no thread; the single spawn line further down belongs
  // to the successful call.
  EXPECT_FALSE(init_persistence(store, retry, "setup", blocked));
  EXPECT_TRUE(logs.contains("[A2] persistence init failed (setup): create dir "));
  EXPECT_TRUE(logs.contains(" — running without offline cache"));

  EXPECT_TRUE(init_persistence(store, retry, "start_watching", path));
  EXPECT_TRUE(logs.contains("[A2] persistence initialised at " + path.string() + " (start_watching)"));
  EXPECT_EQ(logs.count("[A2] retry thread spawned (start_watching)"), 1u);
  EXPECT_FALSE(logs.contains("[A2-RECOVERY]"));

  ASSERT_TRUE(store.enqueue_pending_match("u", "m1", "{}"));
  // A rate limit code is revivable at any age, so the next init must reset exactly this row.
  ASSERT_TRUE(store.mark_permanent_by_match_id("m1", "ai_rate_limit_daily"));
  // The store is open already, so this call starts no second thread, but it still revives what has
  // failed permanently since.
  EXPECT_TRUE(init_persistence(store, retry, "start_watching", path));
  EXPECT_EQ(logs.count("[A2] retry thread spawned"), 1u);
  EXPECT_TRUE(logs.contains("[A2-RECOVERY] reset 1 transient-permanent row(s) for retry (start_watching)"));

  store.poison_for_test();
  EXPECT_FALSE(init_persistence(store, retry, "start_watching", path));
  EXPECT_TRUE(logs.contains("[A2] persistence init failed (start_watching): CONN poisoned"));
}

TEST(PersistenceInitTest, TheFirstOpenQueuesTheMatchASessionThatDiedLeftInProgress) {
  core::ScopedTestClock clock(core::TestClock::Mode::manual);
  log::LogCapture logs;
  test::TempDir dir;
  const auto path = dir / "orvek.db";
  {
    PendingMatchStore crashed([](std::string_view) {});
    crashed.set_lease_owner(LeaseOwner{"1:1", [](std::string_view) { return false; }});
    ASSERT_TRUE(crashed.open_persistence(path));
    // The store goes out of scope without clear_match_progress, so the row stays in the file as it
    // would after a crash.
    ASSERT_TRUE(crashed.save_match_progress("owner", "m-lost", 4, payload_with_rounds(4)));
  }
  PendingMatchStore store([](std::string_view) {});
  // The new instance has a name of its own and sees 1:1 as ended, which lets it take over the row.
  store.set_lease_owner(LeaseOwner{"2:2", [](std::string_view holder) { return holder == "1:1"; }});
  FakeSender sender;
  ReportsInFlight in_flight;
  FailureNotices notices;
  ReportRetry retry(store, sender, in_flight, notices, RetryServices{});

  EXPECT_TRUE(init_persistence(store, retry, "setup", path));
  // The recovery line must still appear just once after this second call.
  EXPECT_TRUE(init_persistence(store, retry, "start_watching", path));
  EXPECT_EQ(logs.count("[A2-RECOVERY] önceki oturum maç sürerken bitti — 4 round kuyruğa yazıldı (row=1, "
                       "match_id=m-lost); arka planda gönderilecek"),
            1u);
  const auto due = store.fetch_due(5, "owner");
  ASSERT_TRUE(due);
  ASSERT_EQ(due->size(), 1u);
  // The payload saved during the match reaches the queue unchanged, with all four rounds.
  EXPECT_EQ((*due)[0].payload_json, payload_with_rounds(4));
}

TEST_F(ReportRetryTest, AStoreThatCouldNotOpenIsOpenedAgainByTheNextTick) {
  const std::int64_t row = queue("m-full", payload_with_rounds(3));
  ASSERT_GT(row, 0);
  // The store forgets its connection but the file keeps the queued row, so a successful reopen
  // finds it again.
  store.reset_for_test();  // as after an open that failed for lack of space
  FakeSender late_sender;
  RetryServices hooks = services();
  int reopens = 0;
  // Fails on the first call without touching the store and opens the file on the second. The count
  // shows how often a tick asked for it.
  hooks.reopen = [&] {
    ++reopens;
    return reopens > 1 && store.open_persistence(dir / "orvek.db").has_value();
  };
  // Uses a sender of its own, so what the fixture's retry might send cannot be mistaken for its
  // requests.
  ReportRetry reopening(store, late_sender, in_flight, failure_notices, std::move(hooks));
  RetryTickState state;

  reopening.run_tick(state);  // the disk is still full
  EXPECT_EQ(reopens, 1);
  EXPECT_TRUE(late_sender.requests().empty());

  // The tick that reopens the store goes on to send in the same pass, so the report does not wait
  // for another one.
  reopening.run_tick(state);  // space again
  EXPECT_EQ(late_sender.sent_match_ids(), std::vector<std::string>{"m-full"});
  reopening.run_tick(state);
  EXPECT_EQ(reopens, 2) << "an open store is not opened again";
}

}  // namespace
}  // namespace orvek::services
