// Recipient data and stored bodies reach these functions unchecked: whatever
// the bytes, they must not crash, and what they produce must keep every
// line within the SMTP limit and add no header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "direcciones.h"
#include "html_texto.h"
#include "mime.h"

namespace {

void comprueba_lineas(const std::string& s, size_t limite) {
  size_t inicio = 0;
  for (size_t fin; (fin = s.find("\r\n", inicio)) != std::string::npos; inicio = fin + 2) {
    if (fin - inicio > limite) std::abort();
    if (s.substr(inicio, fin - inicio).find_first_of("\r\n") != std::string::npos) std::abort();
  }
  if (inicio != s.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace qel::mailer;

  std::string h = cabecera_texto("Subject", in);
  comprueba_lineas(h, kLineaMaxima);
  // Only the first line may start a header.
  for (size_t p = h.find("\r\n"); p + 2 < h.size(); p = h.find("\r\n", p + 2)) {
    if (h[p + 2] != ' ') std::abort();
  }
  comprueba_lineas(quoted_printable(in), 76);
  comprueba_lineas(parametro_fichero("filename", in).substr(1) + "\r\n", kLineaMaxima);
  comprueba_lineas("From: " + nombre_para_cabecera(in) + " <a@b.es>\r\n", kLineaMaxima);
  std::string texto = texto_de_html(in);
  if (texto.empty() || texto.back() != '\n') std::abort();
  std::string error;
  if (auto b = analiza_buzones(in, &error)) {
    for (const Buzon& x : *b) {
      if (!direccion_valida(x.direccion)) std::abort();
    }
  }
  return 0;
}
