// An Env for tests: a settable clock whose sleep advances it at once, an
// exit that throws, a fixed process id and user (not root, whoever runs
// the tests), a console that is recorded, and a stop that a test asks for.
// Everything else (environment, files, children) is the real system's.
//
// A directory watch is the real one, but its waits take no real time: a
// wait with a time-out is a pause like SleepMs (recorded in sleeps(), the
// hook called) except that the hook runs before the clock moves, and what
// the hook does in the directory can end the pause early; the clock then
// does not move at all.
#ifndef QEL_PLATFORM_FAKE_ENV_H_
#define QEL_PLATFORM_FAKE_ENV_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace qel::platform {

// Thrown by FakeEnv::Exit; carries the status the code asked for.
struct ExitRequested {
  int status;
};

class FakeEnv : public EnvWrapper {
 public:
  FakeEnv();
  ~FakeEnv() override;  // uninstalls itself if installed

  // Makes this the process's Env until destroyed.
  void Install();

  void SetTime(const LocalTime& t) { now_ = t; }
  // Moves the clock forward (normalising across minutes, days, months, years).
  void Advance(long milliseconds);

  LocalTime Now() override { return now_; }
  void SleepMs(long ms) override;
  [[noreturn]] void Exit(int status) override { throw ExitRequested{status}; }
  std::uint32_t ProcessId() override { return pid_; }
  std::uint32_t EffectiveUserId() override { return euid_; }
  // Once RequestStop has been called, ends as the service's stop does: its
  // console line, then Exit(1). Every pause looks for it first.
  void StopIfAsked() override;
  bool StopAsked() override { return stop_signal_ != 0; }
  // The milliseconds the clock has been moved on since the start.
  std::int64_t ElapsedMs() override { return elapsed_ms_; }
  // The service is asked to stop, as by the signal `signal`.
  void RequestStop(int signal) { stop_signal_ = signal; }
  void Out(std::string_view t) override;
  void Err(std::string_view t) override;

  Status WatchDir(const std::string& dir, std::unique_ptr<DirWatch>* watch) override;
  // Makes every WatchDir fail, as on a system without a watch facility.
  void set_watch_unavailable(bool v) { watch_unavailable_ = v; }

  void set_pid(std::uint32_t pid) { pid_ = pid; }
  void set_effective_uid(std::uint32_t uid) { euid_ = uid; }
  // Every console write, standard output only, in order.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  void ClearOutput() { out_.clear(); err_.clear(); }
  // Also copy console output to the real console (handy while debugging).
  void set_echo(bool echo) { echo_ = echo; }
  // Every pause, in order.
  const std::vector<long>& sleeps() const { return sleeps_; }
  // Called after each pause; a test uses it to act between passes, or to
  // stop a loop by throwing (for instance ExitRequested).
  void OnSleep(std::function<void(long ms)> hook) { on_sleep_ = std::move(hook); }

 private:
  friend class FakeWatch;
  LocalTime now_{2026, 1, 1, 12, 0, 0};
  long pending_ms_ = 0;
  std::int64_t elapsed_ms_ = 0;  // below one second, carried between advances
  std::uint32_t pid_ = 4120;
  std::uint32_t euid_ = 1000;
  int stop_signal_ = 0;
  std::string out_;
  std::string err_;
  bool echo_ = false;
  bool installed_ = false;
  bool watch_unavailable_ = false;
  std::vector<long> sleeps_;
  std::function<void(long)> on_sleep_;
};

}  // namespace qel::platform

#endif  // QEL_PLATFORM_FAKE_ENV_H_
