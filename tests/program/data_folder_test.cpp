// Bad files in the data folder, each met by the start-up step that reads it:
// the program starts all the same, the file is kept (in place, or moved
// aside byte for byte) and a line says why it was not used.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "../app/app_fakes.h"
#include "app/session_markers.h"
#include "app/small_file.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "program/program_services.h"
#include "services/report_store_fixture.h"
#include "services/telemetry_flusher.h"
#include "services/telemetry_queue.h"
#include "services/telemetry_test_support.h"
#include "services/token_claims.h"
#include "support/temp_dir.h"

namespace orvek::program {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 5s;  // far above what any of these reads takes

std::string random_bytes(std::size_t size) {
  std::mt19937 random(71);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  bytes[0] = static_cast<char>(0xFF);  // never valid UTF-8
  return bytes;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// A real store file with a row, its first page (the header and the
/// schema) intact and the table's page overwritten.
std::string damaged_database(const fs::path& path) {
  {
    services::store_test::RawDb raw(path);
    raw.exec("CREATE TABLE pending_matches (id INTEGER PRIMARY KEY, payload_json TEXT)");
    raw.exec("INSERT INTO pending_matches (payload_json) VALUES ('{\"rounds\":[]}')");
  }
  std::string bytes = file_bytes(path);
  EXPECT_GE(bytes.size(), 8192u);
  const std::string junk = random_bytes(4096);
  bytes.replace(4096, 4096, junk);
  write_bytes(path, bytes);
  return bytes;
}

/// The one entry of `dir` whose name starts with `prefix`; empty when there is none.
fs::path entry_starting(const fs::path& dir, std::string_view prefix) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) return entry.path();
  }
  return {};
}

/// What a case's start-up step gets: the data folder, the files and a sink for plain lines.
struct Start {
  fs::path dir;
  test::FakeRawFiles& raw_files;
  std::vector<std::string>& lines;
};

class DataFolderTest : public ::testing::Test {
 protected:
  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  log::LogCapture logs_;
};

TEST_F(DataFolderTest, ABadFileIsKeptAndSaidWhyAndTheProgramStarts) {
  const std::string token = services::testing_support::make_token("player-1");
  struct Case {
    const char* name;
    /// Puts the bad file in place; the bytes it holds ("" for what is no file).
    std::function<std::string(const fs::path& dir)> plant;
    /// The start-up step that meets it, on the data folder.
    std::function<void(Start&)> start;
    /// Where the file is afterwards: its own name, or the prefix of the name it was moved to.
    const char* kept_as;
    /// What the log or the plain lines say about it.
    const char* why;
  };
  const auto open_store = [](Start& s) {
    services::PendingMatchStore store([&s](std::string_view line) { s.lines.emplace_back(line); });
    auto files = platform::make_local_file_access();
    auto http = services::make_curl_http_client();
    ProgramServices services(*files, *http, store, {[] { return std::string(); }, [&s] { return s.dir; }});
    EXPECT_TRUE(services.init_persistence("setup")) << "the queue works from this start on";
    EXPECT_TRUE(store.enqueue_pending_match("user", "m-1", "{}").has_value());
    store.reset_for_test();
    services.stop_threads();
  };
  const auto check_markers = [](Start& s) {
    test::FakeProcessInfo process;
    app::SessionMarkers markers(process, s.raw_files, "1.0.23", [&s] { return s.dir; });
    const app::PreviousSession previous = markers.check_previous_session();
    EXPECT_FALSE(previous.panicked) << "no panic is read from what is no marker";
    EXPECT_TRUE(previous.marker_written) << "this session's marker is written all the same";
  };
  const Case cases[] = {
      {"orvek.db of random bytes",
       [](const fs::path& dir) {
         const std::string bytes = random_bytes(8192);
         write_bytes(dir / "orvek.db", bytes);
         return bytes;
       },
       open_store, "orvek.db.damaged-", "orvek.db bir veritabanı olarak okunamıyor (file is not a database)"},
      {"orvek.db with a sound header and a damaged page",
       [](const fs::path& dir) { return damaged_database(dir / "orvek.db"); }, open_store, "orvek.db.damaged-", "orvek.db bir veritabanı olarak okunamıyor"},
      {"telemetry-pending.jsonl of random bytes",
       [](const fs::path& dir) {
         const std::string bytes = random_bytes(2048);
         write_bytes(dir / "telemetry-pending.jsonl", bytes);
         return bytes;
       },
       [&token](Start& s) {
         auto files = platform::make_local_file_access();
         auto http = services::make_curl_http_client();
         services::PendingMatchStore store([](std::string_view) {});
         ProgramServices services(*files, *http, store,
                                  {[&token] { return token; }, [&s] { return s.dir; }, {},
                                   [&s](std::string_view line) { s.lines.emplace_back(line); }});
         services::FlusherState state;
         services.flusher().tick(state);
         EXPECT_FALSE(fs::exists(s.dir / "telemetry-pending.jsonl")) << "consumed, as a readable file would be";
       },
       "telemetry-pending.jsonl.bad", "bekleyen olay dosyasında okunur olay yok (2048 bayt)"},
      {"a pipe named orvek-session-open",
       [](const fs::path& dir) {
         EXPECT_EQ(::mkfifo((dir / "orvek-session-open").c_str(), 0600), 0);
         return std::string();
       },
       check_markers, "orvek-session-open.bad-", "orvek-session-open okunmadı: düz bir dosya değil"},
      {"a folder named orvek-crash-marker",
       [](const fs::path& dir) {
         fs::create_directory(dir / "orvek-crash-marker");
         return std::string();
       },
       check_markers, "orvek-crash-marker.bad-", "orvek-crash-marker okunmadı: düz bir dosya değil"},
      {"an update-started.txt of 1 GiB",
       [](const fs::path& dir) {
         write_bytes(dir / "update-started.txt", "1.0.22|1");
         fs::resize_file(dir / "update-started.txt", std::uintmax_t{1} << 30);  // sparse: no disk spent
         return std::string();
       },
       [](Start& s) {
         const auto stamp = app::read_trimmed_text(s.raw_files, s.dir / "update-started.txt");
         ASSERT_FALSE(stamp.has_value());
         EXPECT_EQ(stamp.error().code, "file_too_large");
         EXPECT_EQ(app::unread_reason(stamp.error()), "65536 bayttan büyük");
         s.lines.push_back("update-started.txt okunmadı: " + *app::unread_reason(stamp.error()));
       },
       "update-started.txt", "update-started.txt okunmadı: 65536 bayttan büyük"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    const fs::path dir = temp.path();
    const std::string planted = c.plant(dir);
    test::FakeRawFiles raw_files;
    std::vector<std::string> lines;
    Start start{dir, raw_files, lines};
    logs_.clear();

    // Run apart, so a read that blocks fails the case instead of hanging the suite.
    std::packaged_task<void()> task([&] { c.start(start); });
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool started = done.wait_for(kStartLimit) == std::future_status::ready;
    if (!started) {
      runner.detach();
      FAIL() << "start-up did not get past the file";
    }
    runner.join();

    const fs::path kept = entry_starting(dir, c.kept_as);
    ASSERT_FALSE(kept.empty()) << "kept as " << c.kept_as << "…";
    if (!planted.empty()) {
      EXPECT_EQ(file_bytes(kept), planted) << "byte for byte";
    }
    std::string said;
    for (const std::string& line : logs_.lines()) said += line + "\n";
    for (const std::string& line : lines) said += line + "\n";
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace orvek::program
