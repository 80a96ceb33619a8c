#pragma once
// Installs the Game Bar widget package by running the install script, keeps
// it at the shipped version, notices when the player removed it, defers the
// automatic run while the game runs, and hands over to the pin step. Marker
// files in the data folder carry the decisions from one start to the next.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/thread.h"
#include "display/widget_outcome.h"
#include "display/widget_ports.h"
#include "display/widget_script.h"

namespace orvek::display {

inline constexpr std::uint32_t kRunAllowance = 3;

/// The process's widget state, read by the status and written by the runs.
class WidgetStateBytes {
 public:
  [[nodiscard]] static WidgetStateBytes& instance();

  /// 1 while one install run is under way.
  std::atomic<std::uint8_t> install_running{0};
  /// 0 nothing deferred, 1 an automatic install, 2 an automatic version check.
  std::atomic<std::uint8_t> deferred{0};
  /// 1 while the deferred waiter thread exists.
  std::atomic<std::uint8_t> waiter_spawned{0};
  /// Close-and-install: 0 idle, 1 running, 2 ok, 3 failed, 4 game_running.
  std::atomic<std::uint8_t> force_state{0};
  /// The player's version check: 0 idle, 1 running, 2 current, 3 upgraded, 4 failed.
  std::atomic<std::uint8_t> upgrade_state{0};

  void reset_for_test();
};

enum class InstallKind : std::uint8_t { Install, VersionCheck };

/// Names, runs and joins the widget's short threads. A thread that cannot be
/// started is reported, never thrown at the caller.
class WidgetThreads {
 public:
  using Starter = std::function<std::jthread(std::string name, std::function<void(std::stop_token)> body)>;

  WidgetThreads() = default;
  ~WidgetThreads();
  WidgetThreads(const WidgetThreads&) = delete;
  WidgetThreads& operator=(const WidgetThreads&) = delete;

  /// False when the thread could not be started, or the program is closing
  /// (logged either way).
  [[nodiscard]] bool spawn(std::string name, std::function<void(std::stop_token)> body);
  /// Threads are started through `starter` from now on (a throwing one plays
  /// a system that refuses a new thread); nothing restores core::start_thread.
  void set_starter_for_test(Starter starter);
  /// Asks every thread to stop at its next wait and joins them all. A script
  /// run in progress ends at its time limit at the latest.
  void stop_and_join();
  /// Joins the threads that have ended; for tests that wait for a run.
  void join_finished_for_test();
  /// Blocks until every thread has ended.
  void join_all_for_test();

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::list<Entry> threads_;
  bool stopping_ = false;
  Starter starter_ = core::start_thread;
};

/// The widget's fixed places under the known folders and the install folder.
struct WidgetPaths {
  [[nodiscard]] static std::optional<std::filesystem::path> widget_data_folder(const WidgetPorts& ports);
  [[nodiscard]] static std::optional<std::filesystem::path> game_bar_folder(const WidgetPorts& ports);
  [[nodiscard]] static std::optional<std::filesystem::path> install_folder(const WidgetPorts& ports);
};

[[nodiscard]] bool widget_data_folder_exists(const WidgetPorts& ports);
/// Game Bar's per-user package data folder when it exists.
[[nodiscard]] std::optional<std::filesystem::path> game_bar_data_folder(const WidgetPorts& ports);
/// Writes the app version as the whole content; a failure is logged only.
void write_widget_marker(const WidgetPorts& ports, const std::filesystem::path& path);
/// ORVEK_WIDGET_DEFER: on unless its trimmed value is "0".
[[nodiscard]] bool widget_defer_enabled(const WidgetPorts& ports);
/// ORVEK_WIDGET_RETRY_GAMECHECK: on only for a trimmed "1".
[[nodiscard]] bool retry_gamecheck_enabled(const WidgetPorts& ports);

/// The run series' counter file: the number of runs made for `version`
/// (0 for another version or a damaged file).
[[nodiscard]] std::uint32_t read_run_count(const std::filesystem::path& retry_file, std::string_view version);

class WidgetInstaller {
 public:
  using PinStep = std::function<void(const std::filesystem::path& data_dir)>;

  /// `pin_step` runs after a successful install and after every configuration
  /// of an installed widget. Both must outlive this object's threads.
  WidgetInstaller(WidgetPorts ports, PinStep pin_step, WidgetStateBytes& state = WidgetStateBytes::instance());
  ~WidgetInstaller();
  WidgetInstaller(const WidgetInstaller&) = delete;
  WidgetInstaller& operator=(const WidgetInstaller&) = delete;

  void auto_configure_widget(RunMode mode);
  /// True only when the script ran, exited 0 and its last line read installed
  /// or already installed.
  [[nodiscard]] bool install_widget_package(InstallKind kind, RunMode mode);
  [[nodiscard]] Registration query_widget_registration();

  /// Start-up: after 3 s, the automatic configuration once.
  [[nodiscard]] bool start_autoconfig_thread();
  /// At most one waiter at a time; it reruns the deferred work once the game has closed.
  void spawn_deferred_waiter();

  [[nodiscard]] const WidgetPorts& ports() const { return ports_; }
  [[nodiscard]] WidgetStateBytes& state() { return state_; }
  [[nodiscard]] WidgetThreads& threads() { return threads_; }
  void stop() { threads_.stop_and_join(); }

 private:
  void widget_autoconfig_thread_main(std::stop_token stop);
  void deferred_widget_check_thread_main(std::stop_token stop);
  void configure_installed(RunMode mode, const std::filesystem::path& data_dir);
  [[nodiscard]] bool run_series_step(InstallKind kind, RunMode mode, const std::filesystem::path& data_dir,
                                     const std::filesystem::path& install_folder, std::size_t dependency_count);

  WidgetPorts ports_;
  PinStep pin_step_;
  WidgetStateBytes& state_;
  WidgetThreads threads_;
};

}  // namespace orvek::display
