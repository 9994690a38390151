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
#include "mensaje.h"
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
  std::string qp = quoted_printable(in);
  comprueba_lineas(qp, 76);
  if (largo_quoted_printable(in) != qp.size()) std::abort();
  comprueba_lineas(parametro_fichero("filename", in).substr(1) + "\r\n", kLineaMaxima);
  comprueba_lineas("From: " + nombre_para_cabecera(in) + " <a@b.es>\r\n", kLineaMaxima);
  std::string texto = texto_de_html(in);
  if (texto.empty() || texto.back() != '\n') std::abort();
  // A whole message from this body, subject and sender name: every line
  // within the limit, and exactly the size announced beforehand.
  Mensaje m;
  m.de = {std::string(in.substr(0, 100)), "a@b.es"};
  m.para = {{"", "c@d.es"}};
  m.asunto = std::string(in);
  m.html = std::string(in);
  m.fecha = "Sat, 12 Dec 2026 13:45:02 +0100";
  m.message_id = "<1@b.es>";
  m.semilla = "s";
  FlujoMensaje flujo(m);
  std::string mensaje;
  char buf[4096];
  while (size_t n = flujo.lee(buf, sizeof buf)) mensaje.append(buf, n);
  if (mensaje.size() != flujo.tamano()) std::abort();
  comprueba_lineas(mensaje, kLineaMaxima);
  std::string error;
  if (auto b = analiza_buzones(in, &error)) {
    for (const Buzon& x : *b) {
      if (!direccion_valida(x.direccion)) std::abort();
    }
  }
  return 0;
}
