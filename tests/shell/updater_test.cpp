/*
 * Runs the updater end to end against a loopback HTTP stub, a fake archive runner and a temporary
 * install folder, then tests its key, manifest and version helpers directly. A test creates a
 * signing key, queues the signed manifest and then any package answers, builds an updater and
 * sends it the check command before the install command. The stub answers in queue order whatever
 * the path, so replies must be queued in the order the updater will ask for them. Outcomes are
 * read from the reply, the emitted events, the recorded requests, the runner's count and the files
 * on disk.
 */
#include "shell/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json.h"
#include "services/http_client.h"
#include "support/deep_json.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"

namespace orvek::shell {
namespace {

namespace fs = std::filesystem;

// Standard padded base64: every started group of 3 bytes becomes 4 characters, so a 32-byte key
// gives 4 * ((32 + 2) / 3) = 44.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a NUL after the text. It lands on the string's own terminator, and
  // the returned count leaves it out.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A release signing key as the build's signing step would hold it.
class SigningKey {
 public:
  // Each instance generates a fresh pair, so two SigningKey objects in one test stand for two
  // unrelated signers.
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~SigningKey() { EVP_PKEY_free(key_); }
  // The object owns key_ and frees it once; a copy would free the same pointer a second time.
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  /// The setting text: base64 of the two-line key file.
  [[nodiscard]] std::string setting() const {
    // A raw Ed25519 public key is 32 bytes. The length passed in is the room available and comes
    // back as the bytes written.
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &length);
    // Base64 is applied twice: first to the raw key, which forms the second line, then to the
    // whole two-line text.
    return base64("untrusted comment: orvek release key\n" + base64(raw) + "\n");
  }

  // Returns the raw 64-byte Ed25519 signature; envelope() does the base64 step.
  [[nodiscard]] std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes internally, so the digest argument stays null and the message goes through
    // the one-shot EVP_DigestSign rather than through update calls.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return signature;
  }

 private:
  EVP_PKEY* key_;
};

// Hash and size are computed from the given package, so a test makes a mismatch by passing other
// bytes here than the stub later serves.
std::string manifest_text(std::string_view version, std::string_view url, std::string_view package) {
  return core::dump_json(core::Json{{"version", version},
                                    {"date", "2026-12-01T10:00:00Z"},
                                    {"notes", "Faster cards\nand fixes"},
                                    {"package", {{"url", url}, {"sha256", sha256_hex(package)}, {"size", package.size()}}}});
}

// The manifest travels as a JSON string, not as a nested object. The signature therefore covers
// its exact bytes, and escaping in the envelope does not disturb them.
std::string envelope(const SigningKey& key, const std::string& manifest) {
  return core::dump_json(core::Json{{"manifest", manifest}, {"signature", base64(key.sign(manifest))}});
}

// Stands in for tar: an "archive" is a text whose first line names the files
// to create ("orvek=NEW;lib.so=x"); "broken" fails like a damaged archive.
class FakeTar : public platform::CommandRunner {
 public:
  Result<platform::CommandOutput> run(const platform::Command& command) override {
    std::lock_guard lock(mutex_);
    ++runs_;
    // The archive path and the target folder are read by position, as arguments 4 and 6 of the
    // command. at() throws if the updater builds a shorter argument list, so a change to that list
    // must be matched here.
    const fs::path archive = command.args.at(4);
    const fs::path into = command.args.at(6);
    std::ifstream in(archive, std::ios::binary);
    std::string first;
    // Only the first line is read, so a package can be padded to a chosen size after its newline
    // without changing what gets unpacked.
    std::getline(in, first);
    platform::CommandOutput output;
    if (first == "broken") {
      output.exit_code = 2;
      output.standard_error = "gzip: not in gzip format";
      return output;
    }
    std::stringstream files(first);
    std::string entry;
    // For "orvek=NEW;helper=2" this writes two files: orvek holding NEW and helper holding 2.
    while (std::getline(files, entry, ';')) {
      const auto eq = entry.find('=');
      std::ofstream(into / entry.substr(0, eq)) << entry.substr(eq + 1);
    }
    output.exit_code = 0;
    return output;
  }
  // The count runs on for the life of the fixture; a test with several installs has to compare
  // differences.
  int runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  int runs_ = 0;
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Sets up an installed program whose content is "OLD", in a folder that starts as the only entry
  // of the temporary directory. Both facts are what expect_old_program_intact() checks later.
  UpdaterTest() : http_(services::make_curl_http_client()) {
    install_dir_ = dir_.path() / "orvek";
    fs::create_directories(install_dir_);
    dir_.write("orvek/orvek", "OLD");
  }

  // A key of nullopt stands for a build with no update key configured. The default current version
  // is older than the 1.1.0 that serve_release() offers.
  std::unique_ptr<Updater> make_updater(std::optional<std::string> key, std::string current = "1.0.23") {
    UpdaterSettings settings{.release_url = server_.base_url() + "/storage/v1/object/public/releases/latest.json",
                             .public_key = std::move(key),
                             .current_version = std::move(current),
                             .install_dir = install_dir_,
                             .program_file = "orvek",
                             .user_agent = "orvek-test"};
    // The callback captures the fixture and appends under mutex_, so the updater must be destroyed
    // before the fixture; the tests hold it in a local variable.
    return std::make_unique<Updater>(std::move(settings), *http_, tar_, [this](const std::string& window, const core::Json& e) {
      std::lock_guard lock(mutex_);
      events_.push_back({window, e});
    });
  }

  // Sends one command without arguments and returns its reply. The invocation names the window
  // "main", which events() expects on each recorded event.
  Reply call(Updater& updater, std::string command) {
    auto [invocation, slot] = make_invocation(std::move(command), core::Json::object(), "main");
    updater.handle(invocation);
    return *slot->wait({});
  }

  // Copies the events out under the lock, so the caller can compare them while the callback may
  // still append.
  std::vector<core::Json> events() {
    std::lock_guard lock(mutex_);
    std::vector<core::Json> out;
    for (const auto& [window, e] : events_) {
      EXPECT_EQ(window, "main");
      out.push_back(e);
    }
    return out;
  }

  /// Everything beside the install folder: leftovers of a failed install show here.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so the names are sorted to make the comparison stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string package_url() const { return server_.base_url() + "/releases/orvek-1.1.0.tar.gz"; }

  // Queues only the manifest answer. A test that goes on to download must queue the package
  // answers after this call.
  void serve_release(const SigningKey& key, const std::string& package) {
    server_.enqueue({.body = envelope(key, manifest_text("1.1.0", package_url(), package))});
  }

  // Checks both halves of a clean failure: the program file still has its old content, and no
  // extra folder stays beside the install folder.
  void expect_old_program_intact() {
    EXPECT_EQ(dir_.read("orvek/orvek"), "OLD");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"orvek"});
  }

  test::TempDir dir_;
  fs::path install_dir_;
  test::StubHttpServer server_;
  std::unique_ptr<services::HttpClient> http_;
  FakeTar tar_;
  // Guards events_, which the updater's callback fills and events() reads.
  std::mutex mutex_;
  std::vector<std::pair<std::string, core::Json>> events_;
};

TEST_F(UpdaterTest, GoodReleaseIsOfferedDownloadedInRangesAndSwitchedIn) {
  SigningKey key;
  // Over one download chunk, so the package comes in two ranged answers.
  const std::string package = "orvek=NEW;helper=2\n" + std::string(kDownloadChunkBytes + 1000, 'x');
  // The first line is 19 bytes, so the package exceeds one chunk by 1019 bytes. With the
  // 1048576-byte chunk that the first expected range implies, it is 1049595 bytes and the second
  // range ends at 1049594.
  serve_release(key, package);
  // The stub serves the ranges the client asks for out of the whole package.
  server_.enqueue({.body = package, .content_type = "application/gzip"});
  // One answer is queued per ranged request, because each request takes a reply off the queue.
  server_.enqueue({.body = package, .content_type = "application/gzip"});
  auto updater = make_updater(key.setting());

  const Reply offered = call(*updater, "plugin:updater|check");
  ASSERT_TRUE(offered.ok) << offered.error;
  // The manifest's "notes" come back under the name "body", and the current version is the one
  // given in the settings.
  EXPECT_EQ(offered.value, (core::Json{{"version", "1.1.0"},
                                       {"currentVersion", "1.0.23"},
                                       {"date", "2026-12-01T10:00:00Z"},
                                       {"body", "Faster cards\nand fixes"}}));

  const Reply installed = call(*updater, "plugin:updater|download_and_install");
  ASSERT_TRUE(installed.ok) << installed.error;
  // chunkLength is the size of each piece, not a running total: the two values add up to
  // contentLength.
  EXPECT_EQ(events(), (std::vector<core::Json>{{{"event", "Started"}, {"contentLength", package.size()}},
                                               {{"event", "Progress"}, {"chunkLength", kDownloadChunkBytes}},
                                               {{"event", "Progress"}, {"chunkLength", package.size() - kDownloadChunkBytes}},
                                               {{"event", "Finished"}}}));
  const auto requests = server_.requests();
  // Exactly three requests, so the install must reuse the manifest from the check instead of
  // fetching it again. The assertion also protects the indexing below.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/storage/v1/object/public/releases/latest.json");
  EXPECT_EQ(requests[1].header("Range"), "bytes=0-1048575");
  EXPECT_EQ(requests[2].header("Range"), "bytes=1048576-" + std::to_string(package.size() - 1));
  EXPECT_EQ(dir_.read("orvek/orvek"), "NEW");
  EXPECT_EQ(dir_.read("orvek/helper"), "2");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"orvek"}) << "no staging or old folder is left";
}

TEST_F(UpdaterTest, SignatureOfAnotherKeyIsRefusedAndNothingCanBeInstalled) {
  SigningKey trusted;
  SigningKey other;
  // The manifest is well formed and newer than the current version, so only the unknown signer can
  // cause the refusal.
  serve_release(other, "orvek=EVIL\n");
  auto updater = make_updater(trusted.setting());
  const Reply checked = call(*updater, "plugin:updater|check");
  EXPECT_FALSE(checked.ok);
  EXPECT_TRUE(checked.error.starts_with("signature_bad")) << checked.error;
  const Reply installed = call(*updater, "plugin:updater|download_and_install");
  EXPECT_FALSE(installed.ok);
  // The single request is the check's own; the install attempt must add none.
  EXPECT_EQ(server_.request_count(), 1u) << "no package is fetched after a refused manifest";
  EXPECT_EQ(tar_.runs(), 0);
  expect_old_program_intact();
}

TEST_F(UpdaterTest, WithoutAKeyNoUpdateIsOfferedAndNothingIsFetched) {
  auto updater = make_updater(std::nullopt);
  const Reply checked = call(*updater, "plugin:updater|check");
  ASSERT_TRUE(checked.ok);
  // A missing key is reported as a successful "no update", a null value, and not as an error.
  EXPECT_EQ(checked.value, nullptr);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(UpdaterTest, ReleaseNotNewerIsNotOffered) {
  // Covers an equal version, a newer minor and a newer major. Each round queues its own manifest,
  // signed by the key that round's updater is given.
  for (const char* current : {"1.1.0", "1.2.0", "2.0.0"}) {
    SCOPED_TRACE(current);
    SigningKey key;
    serve_release(key, "orvek=NEW\n");
    auto updater = make_updater(key.setting(), current);
    const Reply checked = call(*updater, "plugin:updater|check");
    ASSERT_TRUE(checked.ok) << checked.error;
    EXPECT_EQ(checked.value, nullptr);
    // An install needs a prior offer, so it fails after a check that found nothing to offer.
    EXPECT_FALSE(call(*updater, "plugin:updater|download_and_install").ok);
  }
}

// One way for an install to fail after a good check. answer carries only the status or connection
// fault, since the loop fills in the body; tar_runs tells whether the failure comes before or
// after unpacking starts.
struct FailedInstallCase {
  const char* name;
  std::string served_package;  // what the package address answers
  test::StubReply answer;
  const char* error_code;
  int tar_runs;
};

TEST_F(UpdaterTest, FailedInstallLeavesTheOldProgramIntact) {
  // "orvek=BAD\n" in the first case has the same 10 bytes of length as this text, so the hash has
  // to catch it, not the size.
  const std::string signed_package = "orvek=NEW\n";
  const std::vector<FailedInstallCase> cases = {
      {"wrong hash", "orvek=BAD\n", {}, "package_hash_bad", 0},
      {"interrupted download", signed_package, {.close_mid_answer = true}, "download_failed", 0},
      {"package refused by the server", signed_package, {.status = 404}, "download_failed", 0},
      {"damaged archive", "broken\n", {}, "unpack_failed", 1},
      {"archive without the program", "readme=hi\n", {}, "package_incomplete", 1},
  };
  for (const FailedInstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    SigningKey key;
    // The last two cases must get past the hash check to reach unpacking, so their manifest
    // describes the very bytes served. The others sign signed_package, whatever the stub sends.
    const bool signs_served = c.served_package == "broken\n" || c.served_package == "readme=hi\n";
    const std::string manifest_package = signs_served ? c.served_package : signed_package;
    server_.enqueue({.body = envelope(key, manifest_text("1.1.0", package_url(), manifest_package))});
    test::StubReply answer = c.answer;
    answer.body = c.served_package;
    answer.content_type = "application/gzip";
    // All cases share one stub, so each must use up both its manifest and its package answer; a
    // leftover would be served to the next case's check.
    server_.enqueue(answer);
    // The runner is shared between cases too, hence the difference instead of the total.
    const int runs_before = tar_.runs();
    auto updater = make_updater(key.setting());
    ASSERT_TRUE(call(*updater, "plugin:updater|check").ok);
    const Reply installed = call(*updater, "plugin:updater|download_and_install");
    EXPECT_FALSE(installed.ok);
    EXPECT_TRUE(installed.error.starts_with(c.error_code)) << installed.error;
    EXPECT_EQ(tar_.runs() - runs_before, c.tar_runs);
    expect_old_program_intact();
  }
}

TEST(UpdaterKey, RefusesKeysOfTheWrongShape) {
  SigningKey key;
  // Shows that the helper's own format is accepted, so the refusals below come from the altered
  // shape.
  EXPECT_TRUE(parse_update_public_key(key.setting()));
  // The second entry holds a key of the right length but lacks the comment line; the third has
  // both lines but only 31 key bytes.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"not base64", "%%%"},
      {"one line", base64(base64(std::string(32, 'k')))},
      {"short key", base64("comment\n" + base64(std::string(31, 'k')) + "\n")},
      {"three lines", base64("comment\n" + base64(std::string(32, 'k')) + "\nmore\n")},
  };
  for (const auto& [name, setting] : bad) {
    SCOPED_TRACE(name);
    const auto parsed = parse_update_public_key(setting);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, "update_key_bad");
  }
}

TEST(UpdaterManifest, RefusesSignedManifestsThatNameNoSafePackage) {
  SigningKey key;
  const auto key_bytes = parse_update_public_key(key.setting());
  ASSERT_TRUE(key_bytes);
  // 64 hex digits, the length of a SHA-256 in text form, so this value is well shaped.
  const std::string hash(64, 'a');
  const std::vector<std::pair<const char*, core::Json>> bad = {
      {"plain http off loopback", {{"version", "1.1.0"}, {"package", {{"url", "http://example.org/p"}, {"sha256", hash}, {"size", 5}}}}},
      {"short hash", {{"version", "1.1.0"}, {"package", {{"url", "https://example.org/p"}, {"sha256", "abc"}, {"size", 5}}}}},
      {"no size", {{"version", "1.1.0"}, {"package", {{"url", "https://example.org/p"}, {"sha256", hash}}}}},
      {"empty package", {{"version", "1.1.0"}, {"package", {{"url", "https://example.org/p"}, {"sha256", hash}, {"size", 0}}}}},
      {"version with a suffix", {{"version", "1.1.0-beta"}, {"package", {{"url", "https://example.org/p"}, {"sha256", hash}, {"size", 5}}}}},
  };
  for (const auto& [name, manifest] : bad) {
    SCOPED_TRACE(name);
    // Each bad manifest is signed with the matching key, so the refusal must come from its content
    // and carry manifest_malformed, not signature_bad.
    const auto read = read_signed_manifest(envelope(key, core::dump_json(manifest)), *key_bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "manifest_malformed");
  }
  // A signed text changed after signing.
  std::string text = manifest_text("1.1.0", "https://example.org/p", "x");
  // The added space leaves the JSON's meaning unchanged, so the refusal shows that the signature
  // is checked over the exact bytes.
  std::string answer = core::dump_json(core::Json{{"manifest", text + " "}, {"signature", base64(key.sign(text))}});
  EXPECT_EQ(read_signed_manifest(answer, *key_bytes).error().code, "signature_bad");
}

TEST(UpdaterManifest, AnswersNestedTooDeepAreMalformed) {
  SigningKey key;
  const auto key_bytes = parse_update_public_key(key.setting());
  ASSERT_TRUE(key_bytes);
  const std::string text = manifest_text("1.1.0", "https://example.org/p", "x");
  for (const auto& c : test_support::kDepthCases) {
    SCOPED_TRACE(c.name);
    // Nested in the envelope, then in the signed text itself.
    const std::string deep_envelope = test_support::nested_inside(R"({"pad":)", 1, c.depth, ",") +
                                      envelope(key, text).substr(1);
    // The pad member supplies a new opening brace, and substr(1) drops the old one, which keeps
    // the result a single object. That object counts as the one outer level: depth 3 gives
    // {"pad":[[]], followed by the original members.
    const std::string deep_text =
        test_support::nested_inside(R"({"pad":)", 1, c.depth, ",") + text.substr(1);
    // In the second answer the deep text sits inside a string, so the envelope itself stays
    // shallow and only the parse of the signed text meets the nesting.
    for (const std::string& answer : {deep_envelope, envelope(key, deep_text)}) {
      const auto read = read_signed_manifest(answer, *key_bytes);
      EXPECT_EQ(read.has_value(), c.accepted);
      if (!read) {
        EXPECT_EQ(read.error().code, "manifest_malformed");
      }
    }
  }
}

TEST(UpdaterVersion, ComparesNumericallyAndRefusesOtherShapes) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // "1.10.0" over "1.9.9" and "1.0.3" under "1.0.23" would both come out wrong if compared as
  // text. The entries with two parts, four parts or a "v" would look newer if read loosely, so
  // false means they were refused; an empty current version gives false as well.
  const Case cases[] = {{"1.0.24", "1.0.23", true}, {"1.10.0", "1.9.9", true},  {"2.0.0", "1.99.99", true},
                        {"1.0.23", "1.0.23", false}, {"1.0.3", "1.0.23", false}, {"1.1", "1.0.23", false},
                        {"1.1.0.1", "1.0.23", false}, {"v1.1.0", "1.0.23", false}, {"1.1.0", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer);
  }
}

}  // namespace
}  // namespace orvek::shell
