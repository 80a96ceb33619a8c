/*
 * Looks for a signed release, downloads it and puts it in place of the program folder, with one
 * worker thread doing the slow work. handle() queues the two page commands and run() takes them in
 * order of arrival. A check fetches the manifest, verifies it and keeps the newer release in
 * `offered`; an install works from that stored release, so it is refused until a check has found
 * one. The package is hashed in memory, unpacked beside the program folder and swapped in by
 * renames. One mutex guards the state that callers and worker share.
 */
#include "shell/updater.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "services/settings.h"
#include "services/token_claims.h"
#include "shell/plugins.h"
#include "shell/secret.h"

namespace orvek::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "updater";
constexpr std::size_t kMaxManifestBytes = 256u * 1024;
constexpr std::chrono::milliseconds kConnectTimeout{8'000};
constexpr std::chrono::milliseconds kManifestTimeout{30'000};
// Applies to one ranged request of download(), not to the package as a whole.
constexpr std::chrono::milliseconds kChunkTimeout{120'000};
constexpr std::chrono::milliseconds kUnpackTimeLimit{300'000};

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = i + 1 < parts.size() ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    // The digits are already checked, so what this still catches is a number too large for 64
    // bits.
    if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    // For the last part `dot` equals the text's length, and removing one more character than the
    // view holds would be undefined; hence the min.
    text.remove_prefix(std::min(text.size(), dot + 1));
  }
  return parts;
}

// An absent optional member comes back as an empty text, so callers cannot tell it from one that
// is present but empty. A member of another type is an error even when it is optional.
Result<std::string> text_member(const core::Json& object, const char* name, bool required) {
  if (!object.contains(name)) {
    if (required) return fail("manifest_malformed", fmt::format("no \"{}\"", name));
    return std::string();
  }
  if (!object[name].is_string()) return fail("manifest_malformed", fmt::format("\"{}\" is not a text", name));
  return object[name].get<std::string>();
}

}  // namespace

// The setting is base64 around a small text file of two lines, a comment and the key, and the key
// line is base64 again, of the 32 raw bytes. Both layers are decoded here.
Result<Ed25519PublicKey> parse_update_public_key(std::string_view setting) {
  const auto file = services::decode_base64(core::trim_ascii(setting));
  if (!file) return fail("update_key_bad", "the key setting is not base64");
  // The key line is the first line after the comment line.
  std::string_view rest(*file);
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = core::trim_ascii(rest.substr(0, end));
    // Blank lines are not counted, so a newline at the end of the file still leaves two lines.
    if (!line.empty()) lines.push_back(line);
    // Without a final newline `end` is npos, and npos + 1 would wrap to 0, remove nothing and loop
    // forever; the rest is dropped instead.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  if (lines.size() != 2) return fail("update_key_bad", fmt::format("the key file has {} lines, 2 expected", lines.size()));
  const auto raw = services::decode_base64(lines[1]);
  if (!raw || raw->size() != Ed25519PublicKey{}.size()) return fail("update_key_bad", "the key line is not 32 base64 bytes");
  Ed25519PublicKey key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

// Checks the signature over the message bytes exactly as given. Any failure inside OpenSSL after
// the key is loaded, including a context that could not be allocated, counts as a bad signature.
Status verify_ed25519(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return fail("signature_malformed", fmt::format("signature of {} bytes", signature.size()));
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) return fail("signature_malformed", "the key is not an Ed25519 key");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument stays null because Ed25519 does its own hashing and takes the message in a
  // single call.
  const bool valid = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                     EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                      reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // Reached on success and failure alike, since the result is kept in `valid` rather than returned
  // early; freeing a null context does nothing.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!valid) return fail("signature_bad", "the signature does not match the release key");
  return {};
}

// The envelope carries the manifest as a text, not as a nested object, because the signature
// covers exact bytes and writing parsed JSON out again could change spacing or order. The order
// matters: decode the signature, verify it, and only then parse the inner text.
Result<ReleaseManifest> read_signed_manifest(std::string_view answer, const Ed25519PublicKey& key) {
  const auto envelope = core::parse_json(answer);
  if (!envelope || !envelope->is_object()) return fail("manifest_malformed", "the answer is no JSON object");
  auto text = text_member(*envelope, "manifest", true);
  if (!text) return fail(text.error());
  auto signature_text = text_member(*envelope, "signature", true);
  if (!signature_text) return fail(signature_text.error());
  const auto signature = services::decode_base64(*signature_text);
  if (!signature) return fail("signature_malformed", "the signature is not base64");
  if (auto verified = verify_ed25519(key, *text, *signature); !verified) return fail(verified.error());

  // Only signed bytes are read from here on.
  const auto body = core::parse_json(*text);
  if (!body || !body->is_object()) return fail("manifest_malformed", "the signed manifest is no JSON object");
  ReleaseManifest manifest;
  auto version = text_member(*body, "version", true);
  if (!version) return fail(version.error());
  // Checked here so that a malformed version is reported as a manifest error; is_newer_version
  // would merely answer false for it.
  if (!parse_version(*version)) return fail("manifest_malformed", "the version is not MAJOR.MINOR.PATCH");
  manifest.version = std::move(*version);
  auto date = text_member(*body, "date", false);
  auto notes = text_member(*body, "notes", false);
  if (!date) return fail(date.error());
  if (!notes) return fail(notes.error());
  manifest.date = std::move(*date);
  manifest.notes = std::move(*notes);
  if (!body->contains("package") || !(*body)["package"].is_object()) return fail("manifest_malformed", "no \"package\"");
  const core::Json& package = (*body)["package"];
  auto url = text_member(package, "url", true);
  auto hash = text_member(package, "sha256", true);
  if (!url) return fail(url.error());
  if (!hash) return fail(hash.error());
  if (!services::is_allowed_address(*url)) return fail("manifest_malformed", "the package address is not https");
  // download() compares the hash as text, so one fixed spelling is demanded.
  if (hash->size() != 64 || !is_lower_hex(*hash)) return fail("manifest_malformed", "sha256 is not 64 lower-case hex digits");
  // A negative number or a fraction is not unsigned in the JSON library's terms and is refused
  // before the conversion below.
  if (!package.contains("size") || !package["size"].is_number_unsigned()) {
    return fail("manifest_malformed", "the package size is not a whole number");
  }
  manifest.package = {std::move(*url), std::move(*hash), package["size"].get<std::uint64_t>()};
  // download() reserves this many bytes up front, so the upper limit also bounds its memory. A
  // size of zero would skip its loop without a single request.
  if (manifest.package.size == 0 || manifest.package.size > kMaxPackageBytes) {
    return fail("manifest_malformed", fmt::format("package of {} bytes", manifest.package.size));
  }
  return manifest;
}

// Compares number by number from the left: 1.10.0 is newer than 1.9.5 because 10 > 9, where a text
// comparison would say the opposite. Equal versions, or one that does not parse, give false.
bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(current);
  return a && b && *a > *b;
}

// `into` must exist already, since tar's -C changes into it and does not create it. A tar that
// could not be run and a tar that ended with an error share one code but carry different texts.
Status unpack_package(platform::CommandRunner& runner, const fs::path& archive, const fs::path& into) {
  // Owners are not taken from the archive: the files belong to whoever runs
  // the program, as the folder they replace did.
  const auto ran = runner.run({.program = "tar",
                               .args = {"-x", "-z", "--no-same-owner", "-f", archive.string(), "-C", into.string()},
                               .time_limit = kUnpackTimeLimit});
  if (!ran) return fail("unpack_failed", describe(ran.error()));
  if (ran->exit_code != 0) {
    return fail("unpack_failed", fmt::format("tar ended with {}: {}", ran->exit_code, core::trim_ascii(ran->standard_error)));
  }
  return {};
}

// Swaps the folders with two renames: the installed one moves to a hidden sibling such as
// ".orvek.old-<suffix>", then the staged one takes its name. Both should lie on the same file
// system, because a rename does not cross to another; place() stages next to the install folder
// for that.
Status switch_install_folder(const fs::path& staged, const fs::path& install_dir) {
  const auto suffix = random_token(6);
  const fs::path old = install_dir.parent_path() /
                       fmt::format(".{}.old-{}", install_dir.filename().string(), suffix ? *suffix : std::string("0"));
  std::error_code error;
  fs::rename(install_dir, old, error);
  if (error) return fail("install_switch_failed", fmt::format("moving the old folder aside: {}", error.message()));
  fs::rename(staged, install_dir, error);
  if (error) {
    std::error_code back;
    // Undoes the first rename so that the program can still be found under its usual path.
    fs::rename(old, install_dir, back);
    if (back) log::error(kTag, "the old program folder stays at {}: {}", old.string(), back.message());
    return fail("install_switch_failed", fmt::format("moving the new folder in: {}", error.message()));
  }
  // The running program keeps its open files; the next start is the new one.
  fs::remove_all(old, error);
  // The new folder is already in place, so a leftover old one is logged and the install still
  // counts as done.
  if (error) log::warn(kTag, "the old program folder {} could not be removed: {}", old.string(), error.message());
  return {};
}

// What the worker and the callers of Updater share. `http` and `runner` are references, so both
// must outlive the worker thread.
struct Updater::Shared {
  UpdaterSettings settings;
  services::HttpClient& http;
  platform::CommandRunner& runner;
  UpdaterEmit emit;

  // Guards `jobs`, `offered`, `key_missing_logged` and `stopping`. It is not held during downloads
  // or unpacking, so handle() can queue calls meanwhile.
  std::mutex mutex;
  // The _any variant is needed because its wait accepts a stop token.
  std::condition_variable_any wake;
  std::deque<Invocation> jobs;
  std::optional<ReleaseManifest> offered;  // the last check's verified release
  bool key_missing_logged = false;
  bool stopping = false;
  // Declared last so that it is destroyed first: a jthread joins in its destructor, while the
  // members its thread uses still exist.
  std::jthread thread;

  Shared(UpdaterSettings s, services::HttpClient& h, platform::CommandRunner& r, UpdaterEmit e)
      : settings(std::move(s)), http(h), runner(r), emit(std::move(e)) {}

  void run(std::stop_token stop) {
    while (true) {
      Invocation call;
      {
        std::unique_lock lock(mutex);
        // The stop token ends the wait when a stop is requested, without a separate notify.
        if (!wake.wait(lock, stop, [&] { return !jobs.empty(); })) break;
        call = std::move(jobs.front());
        jobs.pop_front();
      }
      // handle() lets just two commands into the queue, so whatever is not the check is the
      // install.
      if (call.command == "plugin:updater|check") {
        check(call, stop);
      } else {
        install(call, stop);
      }
    }
    // Calls still queued are answered by their resolvers as dropped.
    std::lock_guard lock(mutex);
    jobs.clear();
  }

  // A failed check returns before `offered` is touched, so an earlier offer can still be
  // installed. A check that succeeds replaces it, also with nothing when no newer release exists;
  // the page then gets null.
  void check(Invocation& call, std::stop_token stop) {
    const auto answer = find_update(stop);
    if (!answer) {
      log::warn(kTag, "update check failed: {}", describe(answer.error()));
      call.resolver.reject(describe(answer.error()));
      return;
    }
    std::lock_guard lock(mutex);
    offered = *answer;
    if (!*answer) {
      call.resolver.resolve(nullptr);
      return;
    }
    const ReleaseManifest& release = **answer;
    call.resolver.resolve(core::Json{{"version", release.version},
                                     {"currentVersion", settings.current_version},
                                     {"date", release.date},
                                     {"body", release.notes}});
  }

  // Has three outcomes: an error, an empty optional for "nothing to offer", or a verified release
  // that is newer than the running one. With no key or no release address it ends in the second
  // without using the network.
  Result<std::optional<ReleaseManifest>> find_update(std::stop_token stop) {
    if (!settings.public_key) {
      std::lock_guard lock(mutex);
      // exchange returns the previous value, so the line is logged on the first check and not
      // repeated on later ones.
      if (!std::exchange(key_missing_logged, true)) log::info(kTag, "no release key configured: no update is offered");
      return std::optional<ReleaseManifest>();
    }
    if (!settings.release_url) return std::optional<ReleaseManifest>();
    const auto key = parse_update_public_key(*settings.public_key);
    if (!key) return fail(key.error());
    services::HttpRequest request;
    request.method = "GET";
    request.url = *settings.release_url;
    request.user_agent = settings.user_agent;
    request.connect_timeout = kConnectTimeout;
    request.total_timeout = kManifestTimeout;
    request.max_response_bytes = kMaxManifestBytes;
    request.stop = stop;
    const auto response = http.send(request);
    if (!response) return fail("manifest_unreachable", response.error().text);
    if (response->status != 200) return fail("manifest_unreachable", services::status_text(response->status));
    auto manifest = read_signed_manifest(response->body, *key);
    if (!manifest) return fail(manifest.error());
    // A correctly signed manifest of the same or an older version is not offered, so an update
    // never goes backwards.
    if (!is_newer_version(manifest->version, settings.current_version)) {
      log::info(kTag, "release {} is not newer than {}", manifest->version, settings.current_version);
      return std::optional<ReleaseManifest>();
    }
    log::info(kTag, "release {} offered (running {})", manifest->version, settings.current_version);
    return std::optional<ReleaseManifest>(std::move(*manifest));
  }

  void send_event(const Invocation& call, core::Json payload) {
    if (emit) emit(call.window, payload);
  }

  // Fetches the package in ranges and keeps it in memory until its hash is checked; nothing is
  // written to disk here. The page of the calling window gets Started with the total size, a
  // Progress with the bytes of that answer alone, not a running sum, and Finished once the hash
  // matches.
  Result<std::string> download(const Invocation& call, const ReleasePackage& package, std::stop_token stop) {
    send_event(call, {{"event", "Started"}, {"contentLength", package.size}});
    std::string body;
    body.reserve(static_cast<std::size_t>(package.size));
    while (body.size() < package.size) {
      const std::uint64_t from = body.size();
      // Range ends are inclusive, hence the -1. With a package of 10 bytes and chunks of 4 the
      // requests would be 0-3, 4-7 and 8-9.
      const std::uint64_t to = std::min<std::uint64_t>(package.size, from + kDownloadChunkBytes) - 1;
      services::HttpRequest request;
      request.method = "GET";
      request.url = package.url;
      request.user_agent = settings.user_agent;
      request.headers.push_back({"Range", fmt::format("bytes={}-{}", from, to)});
      request.connect_timeout = kConnectTimeout;
      request.total_timeout = kChunkTimeout;
      // A server that ignores the range sends the whole package at once.
      request.max_response_bytes = static_cast<std::size_t>(package.size);
      request.stop = stop;
      const auto response = http.send(request);
      if (!response) return fail("download_failed", response.error().text);
      const auto range = response->header("Content-Range");
      std::size_t got = 0;
      if ((response->status == 206 || response->status == 200) && range) {
        // Some servers answer a range with 200; the Content-Range tells.
        if (!range->starts_with(fmt::format("bytes {}-", from)) || response->body.empty() ||
            response->body.size() > to - from + 1) {
          return fail("download_failed", "the server answered another range");
        }
        got = response->body.size();
        body += response->body;
      } else if (response->status == 200 && from == 0) {
        if (response->body.size() != package.size) {
          return fail("download_failed", fmt::format("{} bytes received, {} signed", response->body.size(), package.size));
        }
        got = response->body.size();
        body = response->body;
      } else {
        return fail("download_failed", services::status_text(response->status));
      }
      send_event(call, {{"event", "Progress"}, {"chunkLength", got}});
    }
    // The signature covers this hash, not the package itself, so this comparison ties the
    // downloaded bytes to the release key.
    if (sha256_hex(body) != package.sha256) return fail("package_hash_bad", "the package does not match its signed hash");
    send_event(call, {{"event", "Finished"}});
    return body;
  }

  // Writes the archive and unpacks it in the parent of the install folder, then switches. The
  // installed folder is untouched until switch_install_folder, so an error before that leaves the
  // program as it was.
  Status place(const std::string& package, const std::string& suffix) {
    const fs::path& install_dir = settings.install_dir;
    const std::string name = install_dir.filename().string();
    const fs::path archive = install_dir.parent_path() / fmt::format(".{}.update-{}.tar.gz", name, suffix);
    const fs::path staged = install_dir.parent_path() / fmt::format(".{}.staged-{}", name, suffix);
    const auto clean = [&] {
      std::error_code ignored;
      fs::remove(archive, ignored);
      fs::remove_all(staged, ignored);
    };
    // The steps sit in a lambda so that an early return from any of them still reaches clean().
    // After a successful switch the staged folder has been renamed away and just the archive is
    // left to remove.
    Status done = [&]() -> Status {
      {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(package.data(), static_cast<std::streamsize>(package.size()));
        // Closing flushes the buffer, so a full disk may show up only now; the stream is tested
        // after the close for that reason.
        out.close();
        if (!out) return fail("install_write_failed", fmt::format("writing {}", archive.string()));
      }
      std::error_code error;
      fs::create_directory(staged, error);
      if (error) return fail("install_write_failed", fmt::format("creating {}: {}", staged.string(), error.message()));
      if (auto unpacked = unpack_package(runner, archive, staged); !unpacked) return unpacked;
      // Looked for directly under the staged folder, so the archive must hold the program's files
      // without an enclosing folder. Checking before the switch keeps an incomplete package from
      // replacing a working install.
      if (!fs::is_regular_file(staged / settings.program_file, error)) {
        return fail("package_incomplete", fmt::format("the package holds no {}", settings.program_file));
      }
      return switch_install_folder(staged, install_dir);
    }();
    clean();
    return done;
  }

  void install(Invocation& call, std::stop_token stop) {
    std::optional<ReleaseManifest> release;
    {
      std::lock_guard lock(mutex);
      // A copy, so that the download can run without the lock.
      release = offered;
    }
    if (!release) {
      call.resolver.reject("no update to install: no check has offered one");
      return;
    }
    log::info(kTag, "downloading release {}", release->version);
    const auto package = download(call, release->package, stop);
    const auto suffix = random_token(6);
    // The first failure decides the answer, and place() runs only when both the package and the
    // suffix are there.
    Status installed = !package  ? Status(fail(package.error()))
                       : !suffix ? Status(fail(suffix.error()))
                                 : place(*package, *suffix);
    if (!installed) {
      log::warn(kTag, "update to {} not installed: {}", release->version, describe(installed.error()));
      call.resolver.reject(describe(installed.error()));
      return;
    }
    log::info(kTag, "release {} installed in {}", release->version, settings.install_dir.string());
    call.resolver.resolve(nullptr);
  }
};

// The thread starts in the body, once Shared is complete. It captures a plain pointer because a
// shared one, held by a thread that Shared itself owns, would keep Shared alive in a circle;
// stop() joins before the pointer can dangle.
Updater::Updater(UpdaterSettings settings, services::HttpClient& http, platform::CommandRunner& runner, UpdaterEmit emit)
    : shared_(std::make_shared<Shared>(std::move(settings), http, runner, std::move(emit))) {
  shared_->thread = core::start_thread("orvek-updater", [shared = shared_.get()](std::stop_token stop) { shared->run(stop); });
}

Updater::~Updater() { stop(); }

// Unknown commands and calls after stop() are rejected at once. The other calls are moved into the
// queue and answered later from the worker thread, so `call` must not be used by the caller
// afterwards.
void Updater::handle(Invocation& call) {
  if (call.command != "plugin:updater|check" && call.command != "plugin:updater|download_and_install") {
    call.resolver.reject(command_not_found_text(call.command));
    return;
  }
  std::lock_guard lock(shared_->mutex);
  // Tested under the same lock that guards the push, so no call can enter the queue once stop()
  // has set the flag.
  if (shared_->stopping) {
    call.resolver.reject("the updater has stopped");
    return;
  }
  shared_->jobs.push_back(std::move(call));
  shared_->wake.notify_one();
}

// May be called again, as the destructor does; a later call returns at once without waiting for
// the join. It must not run on the worker itself, which would then join its own thread.
void Updater::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    if (std::exchange(shared_->stopping, true)) return;
  }
  // The request wakes an idle worker and reaches a running transfer through the token in its
  // HttpRequest. Unpacking gets no token, so the join waits for it to end. The lock is already
  // released here because the worker needs it to finish.
  shared_->thread.request_stop();
  shared_->thread.join();
}

}  // namespace orvek::shell
