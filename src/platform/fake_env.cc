#include "platform/fake_env.h"

#include <chrono>

namespace qel::platform {

FakeEnv::FakeEnv() : EnvWrapper(PosixEnv()) {}

FakeEnv::~FakeEnv() {
  if (installed_) SetEnvForTesting(nullptr);
}

void FakeEnv::Install() {
  SetEnvForTesting(this);
  installed_ = true;
}

void FakeEnv::Advance(long milliseconds) {
  using namespace std::chrono;
  pending_ms_ += milliseconds;
  long seconds = pending_ms_ / 1000;
  pending_ms_ %= 1000;
  sys_days day = year_month_day{year{now_.year}, month{static_cast<unsigned>(now_.month)},
                                std::chrono::day{static_cast<unsigned>(now_.day)}};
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

void FakeEnv::SleepMs(long ms) {
  sleeps_.push_back(ms);
  Advance(ms);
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
