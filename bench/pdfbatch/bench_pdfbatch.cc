// The PDF batch loop against a plain shell loop, run by hand:
//   build/bench/bench_pdfbatch [jobs=1000] [drops=200]
//
// 1. Drain: `jobs` ready trivial jobs run by the loop, against
//    `for f in *.bat; do sh "$f"; done` over the same files, in the same run.
// 2. Pick-up: one job at a time dropped into the idle queue at a random
//    moment; the delay from its marker to the start of the job.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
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

// The real system, except that the loop can be stopped at its next pause
// and every job start is time-stamped.
class EnvDeBanco : public qel::platform::EnvWrapper {
 public:
  EnvDeBanco() : EnvWrapper(qel::platform::PosixEnv()) {}
  void SleepMs(long ms) override {
    if (parar_en_pausa) throw Parada{};
    EnvWrapper::SleepMs(ms);
    if (parar) throw Parada{};
  }
  qel::platform::LaunchOutcome LaunchJob(const std::string& p, bool w) override {
    ultimo_inicio.store(Clock::now().time_since_epoch().count());
    lanzados.fetch_add(1);
    return EnvWrapper::LaunchJob(p, w);
  }
  void Out(std::string_view) override {}  // the console lines would dominate

  std::atomic<bool> parar_en_pausa{false};
  std::atomic<bool> parar{false};
  std::atomic<long long> ultimo_inicio{0};
  std::atomic<int> lanzados{0};
};

double segundos(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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

}  // namespace

int main(int argc, char** argv) {
  int trabajos = argc > 1 ? std::atoi(argv[1]) : 1000;
  int caidas = argc > 2 ? std::atoi(argv[2]) : 200;

  qel::platform::TempDir tmp;
  std::string www = tmp / "www";
  std::string dir = www + "/tmp/pdftk";
  setenv("WWW_ROOT", www.c_str(), 1);
  unsetenv("TPDFTK");
  qel::frame::settings().mtobd = false;  // no window: the loop runs until stopped
  prepara(dir, trabajos, false);

  EnvDeBanco env;
  qel::platform::SetEnvForTesting(&env);

  // Baseline: the shell runs the same files one after the other. The two
  // alternate for a few rounds and the best of each counts, so that a burst
  // of other work on the machine does not land on one side only.
  std::string shell = "cd '" + dir + "' && for f in *.bat; do sh \"$f\"; done";
  double base = 1e9, bucle = 1e9;
  constexpr int kRondas = 5;
  for (int r = 0; r < kRondas; ++r) {
    auto t0 = Clock::now();
    qel::platform::PosixEnv()->RunShell(shell);
    base = std::min(base, segundos(Clock::now() - t0));

    prepara(dir, trabajos, true);
    env.lanzados = 0;
    env.parar_en_pausa = true;  // the first idle pause means the queue is empty
    t0 = Clock::now();
    corre_bucle();
    bucle = std::min(bucle, segundos(Clock::now() - t0));
  }
  std::printf("drain %d jobs, best of %d: shell loop %.3f s (%.0f jobs/s), service %.3f s "
              "(%.0f jobs/s)\n",
              env.lanzados.load(), kRondas, base, trabajos / base, bucle, trabajos / bucle);
  std::printf("ratio service/shell: %.3f\n", bucle / base);

  // Pick-up delay with the loop idling in its own thread.
  env.parar_en_pausa = false;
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
    WriteTestFile(job + ".ya", "");
    while (env.lanzados.load() == antes) std::this_thread::sleep_for(std::chrono::microseconds(200));
    Clock::time_point inicio{Clock::duration{env.ultimo_inicio.load()}};
    retrasos.push_back(std::chrono::duration<double, std::milli>(inicio - soltado).count());
  }
  env.parar = true;
  hilo.join();
  std::sort(retrasos.begin(), retrasos.end());
  auto pct = [&](double p) {
    return retrasos[std::min(retrasos.size() - 1, static_cast<size_t>(p * retrasos.size()))];
  };
  std::printf("pick-up over %d drops (idle pause %ld ms): median %.1f ms, p99 %.1f ms, max %.1f ms\n",
              caidas, qel::pdfbatch::kPausaDefecto, pct(0.5), pct(0.99), retrasos.back());
  qel::platform::SetEnvForTesting(nullptr);
  return 0;
}
