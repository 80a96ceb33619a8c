/*
 * Implements an in-memory overlay window that stores what its owner asks for and lets the test
 * play the window system. The owner gets a thin handle from the factory, the handle forwards to a
 * shared FakeSurface, and the test reaches the same object through wait_for. One mutex per surface
 * guards its recorded state, since owner and test may be on different threads. Ticks run only when
 * the test calls fire, and close is what releases wait_closed.
 */
#include "fake_overlay_surface.h"

namespace orvek::display::testing {

using namespace std::chrono_literals;

// The call is recorded before the failure check, so a refused create still appears in calls()
// while visibility and topmost stay unchanged.
Status FakeSurface::create(const platform::OverlayWindowSpec& spec, bool show_at_once) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back(show_at_once ? "create:shown" : "create:hidden");
  spec_ = spec;
  if (fail_create) return fail("window_create_failed", "refused by the fake");
  visible_ = show_at_once;
  topmost_ = true;
  return {};
}

Status FakeSurface::start_timer(std::chrono::milliseconds period, std::function<void()> tick) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("timer");
  if (fail_timer) return fail("timer_create_failed", "refused by the fake");
  period_ = period;
  tick_ = std::move(tick);
  changed_.notify_all();
  return {};
}

void FakeSurface::wait_closed() {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a close that came earlier lets this return at
  // once.
  changed_.wait(lock, [&] { return closed_; });
}

void FakeSurface::close() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("close");
  closed_ = true;
  visible_ = false;
  changed_.notify_all();
}

// Frames go to their own list and leave no entry in calls().
void FakeSurface::place(platform::Rect frame) {
  std::lock_guard lock(mutex_);
  placements_.push_back(frame);
}

void FakeSurface::show_no_activate() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("show");
  visible_ = true;
}

void FakeSurface::hide() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("hide");
  visible_ = false;
}

void FakeSurface::set_topmost() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("topmost");
  topmost_ = true;
}

int FakeSurface::dpi() {
  return locked([&] { return dpi_; });
}

bool FakeSurface::is_visible() {
  return locked([&] { return visible_; });
}

bool FakeSurface::is_topmost() {
  return locked([&] { return topmost_; });
}

void FakeSurface::set_dpi(int dpi) {
  std::lock_guard lock(mutex_);
  dpi_ = dpi;
}

// Changes the flag without an entry in calls(), because it stands for an outside event and not a
// request by the owner.
void FakeSurface::lose_topmost() {
  std::lock_guard lock(mutex_);
  topmost_ = false;
}

bool FakeSurface::has_timer() {
  return locked([&] { return static_cast<bool>(tick_); });
}

void FakeSurface::fire() {
  // The tick is copied under the lock and run after its release: a tick that calls back into this
  // surface would otherwise deadlock on the same mutex. After close the copy is empty and nothing
  // runs.
  std::function<void()> tick = locked([&] { return closed_ ? std::function<void()>() : tick_; });
  if (tick) tick();
}

platform::OverlayWindowSpec FakeSurface::spec() {
  return locked([&] { return spec_; });
}

std::vector<platform::Rect> FakeSurface::placements() {
  return locked([&] { return placements_; });
}

std::vector<std::string> FakeSurface::calls() {
  return locked([&] { return calls_; });
}

bool FakeSurface::closed() {
  return locked([&] { return closed_; });
}

std::chrono::milliseconds FakeSurface::period() {
  return locked([&] { return period_; });
}

void FakeSurface::note(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

namespace {

// What the owner holds: every call goes to the shared fake.
class SurfaceHandle final : public platform::OverlaySurface {
 public:
  explicit SurfaceHandle(std::shared_ptr<FakeSurface> fake) : fake_(std::move(fake)) {}
  Status create(const platform::OverlayWindowSpec& spec, bool show_at_once) override {
    return fake_->create(spec, show_at_once);
  }
  Status start_timer(std::chrono::milliseconds period, std::function<void()> tick) override {
    return fake_->start_timer(period, std::move(tick));
  }
  void wait_closed() override { fake_->wait_closed(); }
  void close() override { fake_->close(); }
  platform::WindowId id() const override { return fake_->id(); }
  int dpi() override { return fake_->dpi(); }
  int primary_screen_width() override { return fake_->primary_screen_width(); }
  void place(platform::Rect frame) override { fake_->place(frame); }
  void show_no_activate() override { fake_->show_no_activate(); }
  void hide() override { fake_->hide(); }
  bool is_visible() override { return fake_->is_visible(); }
  bool is_topmost() override { return fake_->is_topmost(); }
  void set_topmost() override { fake_->set_topmost(); }
  void raise_to_top() override { fake_->raise_to_top(); }
  void paint() override { fake_->paint(); }

 private:
  std::shared_ptr<FakeSurface> fake_;
};

}  // namespace

std::function<std::unique_ptr<platform::OverlaySurface>()> FakeSurfaces::factory() {
  // The returned function holds a plain pointer to this object, so the FakeSurfaces must outlive
  // it.
  return [this]() -> std::unique_ptr<platform::OverlaySurface> {
    std::lock_guard lock(mutex_);
    auto surface = std::make_shared<FakeSurface>(next_id_++);
    // Runs before the owner gets the handle, so fail_create is set in time for create. mutex_ is
    // held here, so prepare must not call count or wait_for.
    if (prepare) prepare(*surface);
    surfaces_.push_back(surface);
    made_.notify_all();
    return std::make_unique<SurfaceHandle>(surface);
  };
}

std::size_t FakeSurfaces::count() {
  std::lock_guard lock(mutex_);
  return surfaces_.size();
}

// The index starts at zero, so n = 0 waits for the first surface. After ten seconds without it the
// result is null, which callers must check. The pointer stays valid as long as this object, since
// surfaces_ only grows.
FakeSurface* FakeSurfaces::wait_for(std::size_t n) {
  std::unique_lock lock(mutex_);
  if (!made_.wait_for(lock, 10s, [&] { return surfaces_.size() > n; })) return nullptr;
  return surfaces_[n].get();
}

}  // namespace orvek::display::testing
