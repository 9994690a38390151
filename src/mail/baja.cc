#include "mail/baja.h"

#include <utility>

#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "mail/campos.h"

namespace qel::mail {
namespace {

using frame::strprintf;

bool letra(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool cifra(unsigned char c) { return c >= '0' && c <= '9'; }

bool no_reservado(unsigned char c) {
  return letra(c) || cifra(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The bytes the mailer percent-encodes on its own before it measures.
bool codifica_el_mailer(unsigned char c) { return c <= ' ' || c >= 0x7F || c == '<' || c == '>'; }

}  // namespace

std::string codifica_url(std::string_view valor) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(valor.size());
  for (unsigned char c : valor) {
    if (no_reservado(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string sustituye_baja(std::string_view plantilla, int ultimo) {
  // The values come as the contact row gave them through tabla_char_oem:
  // the code page the mailer is handed the subject in and reads as UTF-8,
  // and on this platform both pages are UTF-8 with identity tables. So the
  // bytes encoded are the UTF-8 of the database's text (á is %C3%A1), which
  // is what the web application's endpoint decodes an address as; a
  // one-byte page (Latin-1's %E1) would give an identifier it never finds.
  std::string out;
  size_t i = 0;
  while (i < plantilla.size()) {
    bool sustituida = false;
    if (plantilla[i] == '#') {
      for (int k = 0; k <= ultimo && k < kMaxCampos; ++k) {
        const Campo& c = campos_adicionales[static_cast<size_t>(k)];
        if (c.nombre.empty()) continue;
        std::string tag = "#" + c.nombre + "#";
        if (plantilla.substr(i, tag.size()) != tag) continue;
        out += codifica_url(c.valor);
        i += tag.size();
        sustituida = true;
        break;
      }
    }
    if (!sustituida) out += plantilla[i++];
  }
  return out;
}

std::optional<std::string> motivo_baja_rechazada(std::string_view direccion) {
  if (direccion.empty()) return std::string("la direccion queda vacia");
  // The scheme as the mailer asks for it: a letter, then letters, digits,
  // '+', '-' or '.', up to the first ':'.
  size_t dos_puntos = direccion.find(':');
  bool esquema = dos_puntos != std::string_view::npos && dos_puntos > 0 &&
                 letra(static_cast<unsigned char>(direccion[0]));
  for (size_t i = 1; esquema && i < dos_puntos; ++i) {
    unsigned char c = static_cast<unsigned char>(direccion[i]);
    esquema = letra(c) || cifra(c) || c == '+' || c == '-' || c == '.';
  }
  if (!esquema) return std::string("no empieza por un esquema (https:, mailto:...)");
  if (direccion.find('\0') != std::string_view::npos) return std::string("lleva un byte nulo");
  size_t largo = 0;
  for (unsigned char c : direccion) largo += codifica_el_mailer(c) ? 3 : 1;
  if (largo > kMaxDireccionBaja) {
    return strprintf("ocupa %zu caracteres y el mailer admite %zu como mucho", largo,
                     kMaxDireccionBaja);
  }
  return std::nullopt;
}

BajaCampana::BajaCampana(std::string plantilla, std::string campana)
    : plantilla_(std::move(plantilla)), campana_(std::move(campana)) {}

BajaCampana BajaCampana::del_entorno(const std::string& campana) {
  return BajaCampana(frame::lee_entorno(kVariableBaja), campana);
}

std::string BajaCampana::direccion(int ultimo, long contacto) {
  if (plantilla_.empty()) return {};
  std::string direccion = sustituye_baja(plantilla_, ultimo);
  std::optional<std::string> motivo = motivo_baja_rechazada(direccion);
  if (!motivo) return direccion;
  // A -baja the mailer refuses would fail the whole message: it goes
  // without, and one line tells the operator for the whole campaign.
  if (!avisada_) {
    avisada_ = true;
    std::string aviso = strprintf("Campana %s: la direccion de baja (%s) del contacto %ld %s: "
                                  "su mensaje, y el de cualquier otro contacto de la campana en "
                                  "el mismo caso, va sin List-Unsubscribe",
                                  campana_.c_str(), kVariableBaja, contacto, motivo->c_str());
    frame::consola("%s\n", aviso.c_str());
    frame::graba_log(aviso);
  }
  return {};
}

}  // namespace qel::mail
