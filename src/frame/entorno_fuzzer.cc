// Arbitrary bytes as the environment file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "frame/entorno.h"
#include "frame/fuzz_env.h"
#include "frame/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::frame;
  FuzzEnv env;
  env.Install();
  settings() = {};
  settings().base = "/base";
  settings().nivel_traza = 2;  // the traced lines format every assignment too
  env.fichero = std::string(reinterpret_cast<const char*>(data), size);
  cargar_entorno();
  for (const std::string& a : env.puestas) {
    // Ten name columns, '=', and what is left of a line of at most 500.
    if (a.size() > 1 + kMaxLineaEntorno) std::abort();
    if (a.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
