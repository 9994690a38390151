// Arbitrary command lines: the input split at NUL bytes into parameters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/arranque.h"
#include "frame/fuzz_env.h"
#include "frame/settings.h"

namespace {
struct Bucle {};
void bucle() { throw Bucle{}; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::frame;
  FuzzEnv env;
  env.Install();
  env.fichero = "FFECHA    DDMMAAAA\nNOMBREBD  fichero\n";
  Servicios s;
  s.plani = s.mail = s.pdftk = s.conecta = bucle;
  registra_servicios(s);

  std::vector<std::string> params{"qelpdftk"};
  std::string actual;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      params.push_back(actual);
      actual.clear();
    } else {
      actual.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) params.push_back(actual);
  std::vector<char*> argv;
  for (auto& p : params) argv.push_back(p.data());
  argv.push_back(nullptr);

  int estado = 0;
  try {
    estado = arranque(static_cast<int>(params.size()), argv.data());
  } catch (const qel::platform::ExitRequested& e) {
    estado = e.status;
  } catch (const Bucle&) {
    // A loop was reached: start-up must have its three mandatory values.
    const ServiceSettings& st = settings();
    if (st.base.empty() || st.shini.size() != 4 || st.shfin.size() != 4) std::abort();
    estado = 1;
  }
  if (estado != 1) std::abort();  // every way out of start-up is status 1
  return 0;
}
