/*
 * Filters each line by an atomic level, puts its tag in front and hands it to an spdlog logger
 * held in one process-wide state. Writers load the logger pointer without taking the change mutex,
 * while sink changes take it, build a complete replacement logger and store that. The capture
 * class at the end is one more sink, registered through the same add and remove path for as long
 * as its owner lives.
 */
#include <algorithm>
#include <atomic>
#include <cctype>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "core/log_backend.h"

namespace orvek::log {

namespace {

// The logger is rebuilt on every sink change and swapped in whole, so a
// thread that is writing keeps a complete logger while another changes sinks.
struct State {
  // Covers the whole read, edit and rebuild of the sink list. Without it two add_sink calls could
  // start from the same list, and the later store would drop the other's sink.
  std::mutex change_mutex;
  std::atomic<std::shared_ptr<spdlog::logger>> logger;
  std::atomic<Level> level{Level::info};

  State() {
    auto initial = std::make_shared<spdlog::logger>(kLoggerName, std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    // The logger lets everything through because enabled() does the filtering; spdlog's default of
    // info would drop trace and debug lines that had already passed it.
    initial->set_level(spdlog::level::trace);
    logger.store(std::move(initial));
  }
};

State& state() {
  static State instance;
  return instance;
}

void rebuild(std::vector<spdlog::sink_ptr> sinks) {
  auto next = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
  next->set_level(spdlog::level::trace);
  next->flush_on(spdlog::level::warn);
  state().logger.store(std::move(next));
}

}  // namespace

spdlog::level::level_enum to_spdlog(Level level) noexcept {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::critical: return spdlog::level::critical;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

bool enabled(Level level) noexcept {
  // Level::off has the highest value, 6, so as a message level it would pass every threshold if it
  // were not ruled out first.
  return level != Level::off && static_cast<int>(level) >= static_cast<int>(state().level.load());
}

std::string tagged(std::string_view tag, std::string_view message) {
  if (tag.empty()) return std::string(message);
  std::string line;
  // The 3 is for the brackets and the space: "watch" and "tick" need 5 + 4 + 3 = 12 bytes for
  // "[WATCH] tick".
  line.reserve(tag.size() + message.size() + 3);
  line.push_back('[');
  for (char c : tag) line.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  line += "] ";
  line += message;
  return line;
}

void write(Level level, std::string_view tag, std::string_view message) noexcept {
  if (!enabled(level)) return;
  try {
    // This local pointer keeps the logger and its sinks alive if a sink change replaces them
    // before the line is out.
    auto logger = state().logger.load();
    const std::string line = tagged(tag, message);
    logger->log(to_spdlog(level), std::string_view(line));
  } catch (...) {
    // Nowhere left to report it.
  }
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
  std::lock_guard lock(state().change_mutex);
  rebuild(std::move(sinks));
}

void add_sink(spdlog::sink_ptr sink) {
  std::lock_guard lock(state().change_mutex);
  auto current = state().logger.load()->sinks();
  current.push_back(std::move(sink));
  rebuild(std::move(current));
}

void remove_sink(const spdlog::sink_ptr& sink) {
  std::lock_guard lock(state().change_mutex);
  auto current = state().logger.load()->sinks();
  std::erase(current, sink);
  rebuild(std::move(current));
}

std::vector<spdlog::sink_ptr> sinks() { return state().logger.load()->sinks(); }

void set_level(Level level) { state().level.store(level); }

Level level() { return state().level.load(); }

void flush() noexcept {
  try {
    state().logger.load()->flush();
  } catch (...) {
  }
}

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // base_sink already holds mutex_ here, so locking it again would deadlock. The text is copied
    // because log_msg only views it.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { add_sink(sink_); }

LogCapture::~LogCapture() { remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

bool LogCapture::contains(std::string_view fragment) const { return count(fragment) > 0; }

std::size_t LogCapture::count(std::string_view fragment) const {
  // Counts lines, not occurrences, on a snapshot: "aa" in the one line "aa aa" gives 1.
  const auto all = sink_->lines();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace orvek::log
