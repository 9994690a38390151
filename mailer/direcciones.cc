/*
 * Checks mail addresses and splits lists of mailboxes. direccion_valida splits an address at its
 * last '@' and checks the local part and the domain separately. analiza_buzones scans a list,
 * tracking quotes and angle brackets to find the separators that count, and hands each trimmed
 * piece to analiza_buzon. That function takes an optional display name off the piece and checks
 * what remains with direccion_valida. The first bad piece stops the whole list.
 */
#include "direcciones.h"

#include <cctype>
#include <cstring>

namespace qel::mailer {
namespace {

// Covers CR, LF and tab, so none of them can reach a command or header line.
bool es_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// RFC 5322 atext, plus every byte of a UTF-8 sequence (RFC 6531).
bool es_atext(unsigned char c) {
  if (c >= 0x80) return true;
  if (std::isalnum(c)) return true;
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// The length limit counts the quotes. Inside quotes, a backslash must be followed by a non-control
// character that is not the closing quote, and a bare '"' ends the check with false.
bool parte_local_valida(std::string_view l) {
  if (l.empty() || l.size() > kMaxParteLocal) return false;
  if (l.front() == '"') {
    if (l.size() < 2 || l.back() != '"') return false;
    for (size_t i = 1; i + 1 < l.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(l[i]);
      if (es_control(c)) return false;
      if (c == '\\') {
        if (++i + 1 >= l.size()) return false;
        if (es_control(static_cast<unsigned char>(l[i]))) return false;
      } else if (c == '"') {
        return false;
      }
    }
    return true;
  }
  for (unsigned char c : l) {
    if (c != '.' && !es_atext(c)) return false;
  }
  return true;
}

// A literal needs at least one character between the brackets. A name may not start or end with a
// dot or hold "..", so "a@b..com" fails.
bool dominio_valido(std::string_view d) {
  if (d.empty()) return false;
  if (d.front() == '[') {
    if (d.size() < 3 || d.back() != ']') return false;
    for (size_t i = 1; i + 1 < d.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(d[i]);
      if (es_control(c) || c == ' ' || c == '[' || c == ']' || c == '\\') return false;
    }
    return true;
  }
  if (d.front() == '.' || d.back() == '.' || d.find("..") != std::string_view::npos) return false;
  for (unsigned char c : d) {
    if (!(c >= 0x80 || std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

// Only spaces and tabs are trimmed; a CR or LF stays in the piece and is refused later as a
// control character.
std::string_view recorta(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "Display Name <addr>" or "addr".
std::optional<Buzon> analiza_buzon(std::string_view pieza, std::string* error) {
  Buzon b;
  std::string_view dir = pieza;
  if (!pieza.empty() && pieza.back() == '>') {
    size_t abre = pieza.rfind('<');
    if (abre == std::string_view::npos) {
      *error = "dirección mal formada: " + std::string(pieza);
      return std::nullopt;
    }
    dir = pieza.substr(abre + 1, pieza.size() - abre - 2);
    std::string_view nombre = recorta(pieza.substr(0, abre));
    for (unsigned char c : nombre) {
      if (es_control(c)) {
        *error = "nombre con caracteres de control: " + std::string(pieza);
        return std::nullopt;
      }
    }
    // A backslash is dropped and the next character kept, except right before the closing quote:
    // "\"P\\\"r\"" gives P"r. An unquoted name is kept as typed, backslashes included.
    if (nombre.size() >= 2 && nombre.front() == '"' && nombre.back() == '"') {
      // A quoted string: its quoted pairs stand for the character alone.
      for (size_t i = 1; i + 1 < nombre.size(); ++i) {
        if (nombre[i] == '\\' && i + 2 < nombre.size()) ++i;
        b.nombre += nombre[i];
      }
    } else {
      b.nombre = std::string(nombre);
    }
  }
  if (!direccion_valida(dir)) {
    *error = "dirección no válida: " + std::string(pieza);
    return std::nullopt;
  }
  b.direccion = std::string(dir);
  return b;
}

}  // namespace

bool direccion_valida(std::string_view a) {
  // Splitting at the last '@' leaves any earlier '@' in the local part, where outside quotes it
  // fails, since '@' is not atext.
  if (a.empty() || a.size() > kMaxDireccion) return false;
  size_t arroba = a.rfind('@');
  if (arroba == std::string_view::npos) return false;
  return parte_local_valida(a.substr(0, arroba)) && dominio_valido(a.substr(arroba + 1));
}

std::optional<std::vector<Buzon>> analiza_buzones(std::string_view lista, std::string* error) {
  std::vector<Buzon> buzones;
  bool en_comillas = false;
  bool en_angulos = false;
  size_t inicio = 0;
  // Running to i == size with a virtual ',' flushes the last piece through the same branch as the
  // others.
  for (size_t i = 0; i <= lista.size(); ++i) {
    char c = i < lista.size() ? lista[i] : ',';
    if (en_comillas) {
      // A backslash inside quotes skips the next character, so an escaped quote does not close the
      // string.
      if (c == '\\') ++i;
      else if (c == '"') en_comillas = false;
      if (i < lista.size()) continue;
      c = ',';  // an unterminated quote: let the piece fail below
    }
    if (c == '"') {
      en_comillas = true;
    } else if (c == '<') {
      en_angulos = true;
    } else if (c == '>') {
      en_angulos = false;
    } else if ((c == ',' || c == ';') && (!en_angulos || i == lista.size())) {
      std::string_view pieza = recorta(lista.substr(inicio, i - inicio));
      inicio = i + 1;
      // Empty pieces, as in ",," or a trailing separator, are skipped.
      if (pieza.empty()) continue;
      auto b = analiza_buzon(pieza, error);
      if (!b) return std::nullopt;
      buzones.push_back(std::move(*b));
    }
  }
  // An all-blank list gives an empty vector, not nullopt.
  return buzones;
}

}  // namespace qel::mailer
