/*
 * FakeEnv wraps the real POSIX Env and replaces its clock, pauses, exit, identity and console so
 * that tests run without real waiting. Both kinds of pause work the same way: SleepMs and a
 * FakeWatch wait with a time-out each record their length in sleeps_, call the test's hook and
 * move the clock through Advance. FakeWatch asks the real watch twice without waiting, once before
 * and once after the hook, so that changes the hook makes in the directory are reported. Install
 * and the destructor pair up, so the process's Env is reset only when this object installed
 * itself.
 */
#include "platform/fake_env.h"

#include <chrono>

namespace qel::platform {

// The real watch, waited on without blocking; the pause in between is the
// fake clock's.
class FakeWatch final : public DirWatch {
 public:
  FakeWatch(FakeEnv* owner, std::unique_ptr<DirWatch> real)
      : owner_(owner), real_(std::move(real)) {}

  DirEvents Wait(long timeout_ms, std::string_view suffix) override {
    // A first look without waiting: an event already pending is returned at once, with no pause
    // recorded.
    DirEvents ev = real_->Wait(0, suffix);
    // A zero or negative time-out is only this look.
    if (timeout_ms <= 0 || ev.woken) return ev;
    owner_->sleeps_.push_back(timeout_ms);
    if (owner_->on_sleep_) owner_->on_sleep_(timeout_ms);
    // The second look collects what the hook did in the directory.
    DirEvents during = real_->Wait(0, suffix);
    ev.names.insert(ev.names.end(), during.names.begin(), during.names.end());
    // The flags come from the second look only, while the names of both looks are kept.
    ev.woken = during.woken;
    ev.lost = during.lost;
    ev.gone = during.gone;
    // A wake ends the pause early, so the clock stays where it was.
    if (!ev.woken) owner_->Advance(timeout_ms);
    return ev;
  }

 private:
  FakeEnv* owner_;
  std::unique_ptr<DirWatch> real_;
};

FakeEnv::FakeEnv() : EnvWrapper(PosixEnv()) {}

Status FakeEnv::WatchDir(const std::string& dir, std::unique_ptr<DirWatch>* watch) {
  watch->reset();
  if (watch_unavailable_) return Status::Error("no watch facility (test)");
  std::unique_ptr<DirWatch> real;
  Status st = target()->WatchDir(dir, &real);
  // On failure *watch stays null because of the reset above.
  if (st) *watch = std::make_unique<FakeWatch>(this, std::move(real));
  return st;
}

FakeEnv::~FakeEnv() {
  if (installed_) SetEnvForTesting(nullptr);
}

void FakeEnv::Install() {
  SetEnvForTesting(this);
  installed_ = true;
}

void FakeEnv::Advance(long milliseconds) {
  using namespace std::chrono;
  elapsed_ms_ += milliseconds;
  pending_ms_ += milliseconds;
  // Carries the part below a second between calls: Advance(1500) moves 1 s and keeps 500; a later
  // Advance(700) gives 1200, which moves 1 s and keeps 200.
  long seconds = pending_ms_ / 1000;
  pending_ms_ %= 1000;
  sys_days day = year_month_day{year{now_.year}, month{static_cast<unsigned>(now_.month)},
                                std::chrono::day{static_cast<unsigned>(now_.day)}};
  // Seconds since midnight plus the carry: 23:59:30 plus 45 s is 86415, so one day is added and
  // the time becomes 00:00:15. The date arithmetic in sys_days handles the change of month and
  // year.
  long total = ((now_.hour * 60L) + now_.minute) * 60L + now_.second + seconds;
  long days = total / 86400;
  total %= 86400;
  year_month_day ymd{day + std::chrono::days{days}};
  now_.year = static_cast<int>(ymd.year());
  now_.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  now_.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  now_.hour = static_cast<int>(total / 3600);
  now_.minute = static_cast<int>((total / 60) % 60);
  now_.second = static_cast<int>(total % 60);
}

void FakeEnv::StopIfAsked() {
  if (stop_signal_ == 0) return;
  Out(StopLine(stop_signal_));
  Exit(1);
}

void FakeEnv::SleepMs(long ms) {
  // A requested stop exits by throwing before the pause is recorded.
  StopIfAsked();
  sleeps_.push_back(ms);
  Advance(ms);
  // Here the hook runs after the clock has moved, unlike in FakeWatch.
  if (on_sleep_) on_sleep_(ms);
}

void FakeEnv::Out(std::string_view t) {
  out_.append(t);
  if (echo_) target()->Out(t);
}

void FakeEnv::Err(std::string_view t) {
  err_.append(t);
  if (echo_) target()->Err(t);
}

}  // namespace qel::platform
