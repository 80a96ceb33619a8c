#pragma once
// The shell's updater plugin: a signed release manifest, the package it
// names, and the switch of the install folder.
//
//   plugin:updater|check                 null, or {version, currentVersion, date, body}
//   plugin:updater|download_and_install  null once the new version is in place;
//                                        "updater-download" events to the calling window:
//                                        {event:"Started", contentLength}, {event:"Progress",
//                                        chunkLength}, {event:"Finished"}
//
// The manifest at the release address is {"manifest": <text>, "signature":
// <base64>}: the signature is Ed25519 over the bytes of the manifest text, so
// nothing is re-serialised before it is checked. The manifest text is JSON:
// {"version", "date", "notes", "package": {"url", "sha256", "size"}}. The
// package is checked against the signed size and SHA-256 before anything is
// unpacked. Without a configured key no update is ever offered.
//
// On Linux the package is a gzip'd tar of the install folder's contents. It is
// unpacked into a staging folder beside the install folder; the two are then
// switched by renames, so a failed or interrupted install leaves the program
// that runs, and its folder, as they were.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "core/sha256.h"
#include "platform/command_runner.h"
#include "services/http_client.h"
#include "shell/invocation.h"

namespace orvek::shell {

inline constexpr std::string_view kUpdaterDownloadEvent = "updater-download";
/// Packages larger than this are refused before any byte is fetched.
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;
/// Size of one ranged request of the package download (one progress step).
inline constexpr std::size_t kDownloadChunkBytes = 1u << 20;

using Ed25519PublicKey = std::array<unsigned char, 32>;

/// The key from its setting: base64 of a two-line key file, a comment line and
/// a line holding the base64 of the 32 raw key bytes. Errors: "update_key_bad".
[[nodiscard]] Result<Ed25519PublicKey> parse_update_public_key(std::string_view setting);

/// Errors: "signature_bad" (not valid for this key and message), "signature_malformed".
[[nodiscard]] Status verify_ed25519(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

using core::sha256_hex;

struct ReleasePackage {
  std::string url;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};

struct ReleaseManifest {
  std::string version;
  std::string date;
  std::string notes;
  ReleasePackage package;
};

/// The signed manifest out of the answer of the release address, after its
/// signature checked out. Errors: "manifest_malformed", "signature_bad",
/// "signature_malformed".
[[nodiscard]] Result<ReleaseManifest> read_signed_manifest(std::string_view answer, const Ed25519PublicKey& key);

/// Versions "MAJOR.MINOR.PATCH" (decimal numbers, nothing else). True only when
/// both parse and `candidate` is later than `current`.
[[nodiscard]] bool is_newer_version(std::string_view candidate, std::string_view current);

/// Where the updater finds things; filled by the composition root.
struct UpdaterSettings {
  /// The release manifest's address, or nullopt when not configured.
  std::optional<std::string> release_url;
  /// The setting text of the public key, or nullopt when not configured.
  std::optional<std::string> public_key;
  std::string current_version;
  /// The folder the program runs from, switched as a whole.
  std::filesystem::path install_dir;
  /// A file the new folder must hold (the program's own name), so a package
  /// of the wrong shape is never switched in.
  std::string program_file;
  std::string user_agent;
};

/// Sends one event to the window whose page made the call.
using UpdaterEmit = std::function<void(const std::string& window, const core::Json& payload)>;

/// Unpacks `archive` into the empty folder `into`. Errors: "unpack_failed".
[[nodiscard]] Status unpack_package(platform::CommandRunner& runner, const std::filesystem::path& archive,
                                    const std::filesystem::path& into);

/// Puts `staged` in the place of `install_dir`; the old folder is removed after
/// the switch. A failed second rename puts the old folder back. Errors:
/// "install_switch_failed".
[[nodiscard]] Status switch_install_folder(const std::filesystem::path& staged, const std::filesystem::path& install_dir);

/// The plugin: checks and installs run one at a time on its thread
/// "orvek-updater", so the UI thread never waits on the network.
class Updater {
 public:
  Updater(UpdaterSettings settings, services::HttpClient& http, platform::CommandRunner& runner, UpdaterEmit emit);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  /// Takes a "plugin:updater|..." call; it is answered from the updater's thread.
  void handle(Invocation& call);

  /// Abandons the running job (its call is rejected) and joins the thread.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvek::shell
