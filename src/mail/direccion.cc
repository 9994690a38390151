/*
 * Checks a single address in a fixed order and returns the first reason found, so the reported
 * reason depends on that order. Outer spaces and tabs are trimmed first, then come empty, control
 * characters, list separators, inner spaces, quoting characters, length, and finally the count and
 * position of '@'.
 */
#include "mail/direccion.h"

#include <algorithm>

#include "frame/consola.h"

namespace qel::mail {

std::optional<std::string> motivo_direccion_no_valida(std::string_view direccion) {
  auto blanco = [](char c) { return c == ' ' || c == '\t'; };
  while (!direccion.empty() && blanco(direccion.front())) direccion.remove_prefix(1);
  while (!direccion.empty() && blanco(direccion.back())) direccion.remove_suffix(1);
  const std::string prefijo = "Direccion no valida: ";
  if (direccion.empty()) return prefijo + "vacia";
  auto contiene = [&direccion](char c) { return direccion.find(c) != std::string_view::npos; };
  for (char c : direccion) {
    auto u = static_cast<unsigned char>(c);
    // Only the ends were trimmed, so a tab inside the address is caught here as a control
    // character.
    if (u < 0x20 || u == 0x7f) return prefijo + "contiene caracteres de control";
  }
  // What separates or encloses the addresses of a list first: it says best
  // what the value is.
  for (char c : std::string_view(",;<>")) {
    if (contiene(c)) return prefijo + "contiene '" + c + "'";
  }
  if (contiene(' ')) return prefijo + "contiene blancos";
  for (char c : std::string_view("()\"\\")) {
    if (contiene(c)) return prefijo + "contiene '" + c + "'";
  }
  // The length is measured after trimming: 254 passes and 255 is rejected.
  if (direccion.size() > kMaxDireccion) {
    return prefijo + frame::strprintf("mas de %zu caracteres", kMaxDireccion);
  }
  const auto arrobas = std::count(direccion.begin(), direccion.end(), '@');
  if (arrobas == 0) return prefijo + "sin @";
  if (arrobas > 1) return prefijo + "mas de una @";
  const size_t arroba = direccion.find('@');
  if (arroba == 0) return prefijo + "nada antes de @";
  // Only the two sides of '@' are checked for being non-empty, so "a@b" passes.
  if (arroba + 1 == direccion.size()) return prefijo + "sin dominio tras @";
  return std::nullopt;
}

}  // namespace qel::mail
