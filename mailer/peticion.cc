/*
 * Reads requests from a byte stream that may arrive in pieces, each a count, a ':' and that many
 * fields written as length, ':', bytes and ','. LectorPeticiones keeps unread bytes in pendiente_.
 * siguiente returns kFaltanDatos until a whole request is there, then fills the Peticion and drops
 * its bytes; after a malformed request it keeps returning the same error. codifica_peticion writes
 * the same format and linea_resultado the one-line reply.
 */
#include "peticion.h"

#include <cctype>

namespace qel::mailer {
namespace {

bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An id is 1 to kMaxBytesId bytes of letters, digits, '.', '_' or '-'.
bool id_valido(std::string_view id) {
  if (id.empty() || id.size() > kMaxBytesId) return false;
  for (unsigned char c : id) {
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

// Where a number ended: its value, or the reason the input is broken.
enum class Numero { kListo, kFaltan, kMal };

// A decimal number ended by ':' at `datos[*i]`, at most `maximo`; *i moves
// past the ':'.
Numero lee_numero(std::string_view datos, size_t* i, size_t maximo, size_t* valor) {
  // kFaltan means the ':' has not arrived yet, so more bytes may complete the number. A non-digit,
  // a digit after a leading 0, or a value above maximo is kMal at once. Examples: "12:" gives 12
  // and moves *i past the ':'; "0:" gives 0; "012:" and ":" are kMal.
  size_t k = *i;
  size_t v = 0;
  while (k < datos.size() && datos[k] != ':') {
    char c = datos[k];
    if (c < '0' || c > '9' || (k > *i && v == 0)) return Numero::kMal;  // no sign, no leading 0
    v = v * 10 + static_cast<size_t>(c - '0');
    if (v > maximo) return Numero::kMal;
    ++k;
  }
  if (k == datos.size()) return Numero::kFaltan;
  if (k == *i) return Numero::kMal;
  *valor = v;
  *i = k + 1;
  return Numero::kListo;
}

}  // namespace

// True when only blanks are left, so input that ends here ends between requests.
bool LectorPeticiones::vacio() const {
  for (size_t k = inicio_; k < pendiente_.size(); ++k) {
    if (!es_blanco(pendiente_[k])) return false;
  }
  return true;
}

LectorPeticiones::Estado LectorPeticiones::siguiente(Peticion* p, std::string* error) {
  // Stores the message and marks the reader broken, so every later call returns this same error.
  auto mal = [&](std::string texto) {
    roto_ = true;
    error_ = std::move(texto);
    *error = error_;
    return Estado::kMalFormada;
  };
  if (roto_) {
    *error = error_;
    return Estado::kMalFormada;
  }
  while (inicio_ < pendiente_.size() && es_blanco(pendiente_[inicio_])) ++inicio_;
  std::string_view datos = pendiente_;
  size_t i = inicio_;
  size_t campos = 0;
  switch (lee_numero(datos, &i, kMaxCampos, &campos)) {
    case Numero::kFaltan: return Estado::kFaltanDatos;
    case Numero::kMal: return mal("el número de campos no es un número de 2 a " +
                                  std::to_string(kMaxCampos));
    case Numero::kListo: break;
  }
  if (campos < 2) return mal("una petición tiene al menos el id y el directorio");
  std::vector<std::string_view> valores;
  size_t total = 0;
  for (size_t n = 0; n < campos; ++n) {
    size_t largo = 0;
    switch (lee_numero(datos, &i, kMaxBytesCampo, &largo)) {
      case Numero::kFaltan: return Estado::kFaltanDatos;
      case Numero::kMal: return mal("el largo del campo " + std::to_string(n + 1) +
                                    " no es un número de 0 a " + std::to_string(kMaxBytesCampo));
      case Numero::kListo: break;
    }
    total += largo;
    // The running total is checked before waiting for the bytes, so an oversized announced length
    // is rejected without being buffered.
    if (total > kMaxBytesPeticion) {
      return mal("la petición pasa de " + std::to_string(kMaxBytesPeticion) + " bytes");
    }
    // A field needs its bytes plus the comma. i is at most datos.size() here, because lee_numero
    // stepped past a ':' within it.
    if (datos.size() - i < largo + 1) return Estado::kFaltanDatos;
    if (datos[i + largo] != ',') return mal("falta la coma tras el campo " + std::to_string(n + 1));
    valores.push_back(datos.substr(i, largo));
    i += largo + 1;
  }
  if (!id_valido(valores[0])) {
    return mal("id no válido (1 a " + std::to_string(kMaxBytesId) +
               " caracteres de A-Z a-z 0-9 . _ -): " + std::string(valores[0].substr(0, kMaxBytesId)));
  }
  if (valores[1].empty() || valores[1].find('\0') != std::string_view::npos) {
    return mal("la petición " + std::string(valores[0]) + " no da un directorio válido");
  }
  p->id = std::string(valores[0]);
  p->directorio = std::string(valores[1]);
  p->args.assign(valores.begin() + 2, valores.end());
  // Only a complete request is consumed; on kFaltanDatos nothing is erased, and the next call
  // parses again from inicio_.
  pendiente_.erase(0, i);
  inicio_ = 0;
  return Estado::kPeticion;
}

std::string codifica_peticion(const Peticion& p) {
  auto campo = [](std::string_view v) { return std::to_string(v.size()) + ":" + std::string(v) + ","; };
  // The count includes the id and the directory. Example: id "a", directory "/d" and no args give
  // "2:1:a,2:/d,".
  std::string out = std::to_string(p.args.size() + 2) + ":" + campo(p.id) + campo(p.directorio);
  for (const std::string& a : p.args) out += campo(a);
  return out;
}

// The id, then the three numbers, separated by single spaces and ended by a newline.
std::string linea_resultado(const std::string& id, int salida, int conexion, int respuesta) {
  return id + " " + std::to_string(salida) + " " + std::to_string(conexion) + " " +
         std::to_string(respuesta) + "\n";
}

}  // namespace qel::mailer
