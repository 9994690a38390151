// The PDF batch loop against a plain shell loop, run by hand:
//   build/bench/bench_pdfbatch [jobs=1000] [drops=200]
//
// 1. Drain: `jobs` ready trivial jobs run by the loop, against
//    `for f in *.bat; do sh "$f"; done` over the same files, in the same
//    run; with the directory watch and without it (plain pauses). Elapsed
//    time, and processor time (ours and the children's), which other work
//    on the machine disturbs less.
// 2. Pick-up: one job at a time dropped into the idle queue at a random
//    moment; the delay from its marker to the start of the job, with the
//    default idle pause and with a 5,000 ms one, and, as the baseline, with
//    the default pause and no watch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <vector>

#include "frame/settings.h"
#include "pdfbatch/servicio_pdftk.h"
#include "platform/env.h"
#include "platform/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using qel::platform::WriteTestFile;

struct Parada {};

class EnvDeBanco;

// The real watch, with the bench's way out of the loop at its waits.
class VigiaDeBanco : public qel::platform::DirWatch {
 public:
  VigiaDeBanco(EnvDeBanco* env, std::unique_ptr<qel::platform::DirWatch> real)
      : env_(env), real_(std::move(real)) {}
  qel::platform::DirEvents Wait(long timeout_ms, std::string_view suffix) override;

 private:
  EnvDeBanco* env_;
  std::unique_ptr<qel::platform::DirWatch> real_;
};

// The real system, except that the loop can be stopped at its next idle
// wait, the watch can be refused, and every job start is time-stamped.
class EnvDeBanco : public qel::platform::EnvWrapper {
 public:
  EnvDeBanco() : EnvWrapper(qel::platform::PosixEnv()) {}
  void SleepMs(long ms) override {
    if (parar_en_pausa) throw Parada{};
    EnvWrapper::SleepMs(ms);
    if (parar) throw Parada{};
  }
  qel::platform::Status WatchDir(const std::string& dir,
                                 std::unique_ptr<qel::platform::DirWatch>* w) override {
    w->reset();
    if (sin_vigia) return qel::platform::Status::Error("bench: no watch");
    std::unique_ptr<qel::platform::DirWatch> real;
    qel::platform::Status st = EnvWrapper::WatchDir(dir, &real);
    if (st) *w = std::make_unique<VigiaDeBanco>(this, std::move(real));
    return st;
  }
  qel::platform::LaunchOutcome LaunchJob(const std::string& p, bool w) override {
    ultimo_inicio.store(Clock::now().time_since_epoch().count());
    lanzados.fetch_add(1);
    return EnvWrapper::LaunchJob(p, w);
  }
  void Out(std::string_view) override {}  // the console lines would dominate

  std::atomic<bool> parar_en_pausa{false};
  std::atomic<bool> parar{false};
  std::atomic<bool> sin_vigia{false};
  std::atomic<long long> ultimo_inicio{0};
  std::atomic<int> lanzados{0};
};

qel::platform::DirEvents VigiaDeBanco::Wait(long timeout_ms, std::string_view suffix) {
  if (timeout_ms > 0 && env_->parar_en_pausa) throw Parada{};
  qel::platform::DirEvents ev = real_->Wait(timeout_ms, suffix);
  if (timeout_ms > 0 && env_->parar) throw Parada{};
  return ev;
}

double segundos(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of this process and of its waited-for children, seconds.
double cpu() {
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  rusage yo, hijos;
  getrusage(RUSAGE_SELF, &yo);
  getrusage(RUSAGE_CHILDREN, &hijos);
  return s(yo.ru_utime) + s(yo.ru_stime) + s(hijos.ru_utime) + s(hijos.ru_stime);
}

void corre_bucle() {
  try {
    qel::pdfbatch::servicio_pdftk();
  } catch (const Parada&) {
  }
}

void prepara(const std::string& dir, int n, bool marcadores) {
  for (int i = 0; i < n; ++i) {
    std::string job = dir + "/" + std::to_string(i) + ".bat";
    if (!marcadores) WriteTestFile(job, ":\n");
    if (marcadores) WriteTestFile(job + ".ya", "");
  }
}

// Drains `trabajos` ready jobs with the loop and with the shell; the two
// alternate for a few rounds and the best of each counts, so that a burst
// of other work on the machine does not land on one side only.
void drenaje(EnvDeBanco& env, const std::string& dir, int trabajos, bool vigilado) {
  env.sin_vigia = !vigilado;
  std::string shell = "cd '" + dir + "' && for f in *.bat; do sh \"$f\"; done";
  double base = 1e9, bucle = 1e9, cpu_base = 1e9, cpu_bucle = 1e9;
  constexpr int kRondas = 5;
  for (int r = 0; r < kRondas; ++r) {
    double c0 = cpu();
    auto t0 = Clock::now();
    qel::platform::PosixEnv()->RunShell(shell);
    base = std::min(base, segundos(Clock::now() - t0));
    cpu_base = std::min(cpu_base, cpu() - c0);

    prepara(dir, trabajos, true);
    env.lanzados = 0;
    env.parar_en_pausa = true;  // the first idle wait means the queue is empty
    c0 = cpu();
    t0 = Clock::now();
    corre_bucle();
    bucle = std::min(bucle, segundos(Clock::now() - t0));
    cpu_bucle = std::min(cpu_bucle, cpu() - c0);
  }
  env.parar_en_pausa = false;
  std::printf("drain %d jobs (%s), best of %d: shell loop %.3f s (%.0f jobs/s), service %.3f s "
              "(%.0f jobs/s); ratio service/shell %.3f; processor time %.3f s against %.3f s, "
              "ratio %.3f\n",
              env.lanzados.load(), vigilado ? "watched" : "not watched", kRondas, base,
              trabajos / base, bucle, trabajos / bucle, bucle / base, cpu_bucle, cpu_base,
              cpu_bucle / cpu_base);
}

// Drops `caidas` jobs one at a time into the idle queue and prints the
// delay from each marker to its job's start.
void recogida(EnvDeBanco& env, const std::string& dir, int caidas, long pausa, bool vigilado) {
  env.sin_vigia = !vigilado;
  setenv("TPDFTK", std::to_string(pausa).c_str(), 1);
  env.parar = false;
  std::thread hilo(corre_bucle);
  std::mt19937 azar(42);
  std::uniform_int_distribution<int> espera_us(0, 100000);
  std::vector<double> retrasos;
  for (int i = 0; i < caidas; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(espera_us(azar)));
    int antes = env.lanzados.load();
    std::string job = dir + "/drop" + std::to_string(i) + ".bat";
    WriteTestFile(job, ":\n");
    auto soltado = Clock::now();
    // One creation, nothing after it: the loop may take the marker at once.
    qel::platform::PosixEnv()->WriteFile(job + ".ya", "");
    while (env.lanzados.load() == antes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Clock::time_point inicio{Clock::duration{env.ultimo_inicio.load()}};
    retrasos.push_back(std::chrono::duration<double, std::milli>(inicio - soltado).count());
  }
  env.parar = true;
  qel::platform::PosixEnv()->WriteFile(dir + "/fin.bat.ya", "");  // ends a long wait
  hilo.join();
  std::sort(retrasos.begin(), retrasos.end());
  auto pct = [&](double p) {
    return retrasos[std::min(retrasos.size() - 1, static_cast<size_t>(p * retrasos.size()))];
  };
  std::printf("pick-up over %d drops (idle pause %ld ms, %s): median %.2f ms, p99 %.2f ms, "
              "max %.2f ms\n",
              caidas, pausa, vigilado ? "watched" : "not watched", pct(0.5), pct(0.99),
              retrasos.back());
  unsetenv("TPDFTK");
}

}  // namespace

int main(int argc, char** argv) {
  int trabajos = argc > 1 ? std::atoi(argv[1]) : 1000;
  int caidas = argc > 2 ? std::atoi(argv[2]) : 200;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  qel::platform::TempDir tmp;
  std::string www = tmp / "www";
  std::string dir = www + "/tmp/pdftk";
  setenv("WWW_ROOT", www.c_str(), 1);
  setenv("NOLOG", "1", 1);  // no base directory here for the service log
  unsetenv("TPDFTK");
  qel::frame::settings().mtobd = false;  // no window: the loop runs until stopped
  prepara(dir, trabajos, false);

  EnvDeBanco env;
  qel::platform::SetEnvForTesting(&env);

  drenaje(env, dir, trabajos, true);
  drenaje(env, dir, trabajos, false);
  if (caidas > 0) {  // drops=0: the drain alone
    recogida(env, dir, caidas, qel::pdfbatch::kPausaDefecto, true);
    recogida(env, dir, caidas, 5000, true);
    recogida(env, dir, caidas, qel::pdfbatch::kPausaDefecto, false);
  }

  qel::platform::SetEnvForTesting(nullptr);
  return 0;
}
