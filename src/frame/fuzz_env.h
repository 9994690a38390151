// An Env for the fuzzers: the environment lives in a map (so that millions
// of inputs never touch the real one), the environment file is the input,
// the console is dropped and Exit throws.
#ifndef QEL_FRAME_FUZZ_ENV_H_
#define QEL_FRAME_FUZZ_ENV_H_

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame/texto.h"
#include "platform/fake_env.h"

namespace qel::frame {

class FuzzEnv : public platform::FakeEnv {
 public:
  std::optional<std::string> GetVar(std::string_view name) override {
    std::string key(name);
    mayusculas(key);
    auto it = vars_.find(key);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  bool PutVar(std::string_view assignment) override {
    puestas.emplace_back(assignment);
    size_t eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string key(assignment.substr(0, eq));
    mayusculas(key);
    vars_[key] = std::string(assignment.substr(eq + 1));
    return true;
  }
  platform::LinesOutcome ReadLines(const std::string&, size_t max_line,
                                   const platform::LineSink& sink, std::string* why) override {
    if (!fichero) {
      if (why) *why = "No such file or directory";
      return platform::LinesOutcome::kCannotOpen;
    }
    platform::LineSplitter lines(max_line, sink);
    lines.Feed(*fichero);
    lines.Finish();
    return platform::LinesOutcome::kRead;
  }
  // Millions of start-ups must not touch the machine's files.
  platform::OldFiles DeleteOldFiles(const std::string&,
                                    const std::function<bool(const std::string&)>&,
                                    const platform::LocalTime&) override {
    return {};
  }
  void Out(std::string_view) override {}
  void Err(std::string_view) override {}
  platform::LaunchOutcome LaunchJob(const std::string&, bool) override { std::abort(); }
  int RunShell(const std::string&) override { std::abort(); }

  std::optional<std::string> fichero;  // the environment file, if any
  std::vector<std::string> puestas;    // every assignment offered, in order

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace qel::frame

#endif  // QEL_FRAME_FUZZ_ENV_H_
