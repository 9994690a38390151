/*
 * Parses the text of a unit settings file with a character-by-character state machine: each
 * character moves lee_ajustes_unidad between the Estado states while it builds a name and a value,
 * and the guarda lambda stores the pair when a line ends. es_secreto and muestra let callers print
 * those pairs with secret values masked.
 */
#include "tools/comprueba/ajustes_unidad.h"

#include <algorithm>
#include <cctype>

#include "frame/entorno.h"

namespace qel::comprueba {
namespace {

constexpr std::string_view kBlancos = " \t\n\r";
constexpr std::string_view kFinLinea = "\n\r";
constexpr std::string_view kInicioComentario = "#;";
// What a backslash escapes between double quotes.
constexpr std::string_view kEscapables = "\"\\`$";

bool en(std::string_view conjunto, char c) { return conjunto.find(c) != std::string_view::npos; }

bool nombre_valido(std::string_view n) {
  if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

enum class Estado {
  kAntesNombre,
  kNombre,
  kAntesValor,
  kValor,
  kValorEscape,
  kComillaSimple,
  kComillaDoble,
  kComillaDobleEscape,
  kComentario,
};

}  // namespace

std::vector<Asignacion> lee_ajustes_unidad(std::string_view texto) {
  std::vector<Asignacion> ajustes;
  std::string nombre;
  std::string valor;
  // Where the trailing blanks of an unquoted value begin, npos while the
  // value does not end in blanks.
  size_t blancos_finales = std::string::npos;

  // Runs at each line end after an '=' and once at the end of the text. It trims the name's
  // trailing blanks, cuts the value at blancos_finales, and erases earlier entries of the same
  // name, so the survivor sits where its last assignment was. For example, T=1, U=2, T=3 gives U=2
  // then T=3.
  auto guarda = [&] {
    nombre.erase(nombre.find_last_not_of(kBlancos) + 1);
    if (blancos_finales != std::string::npos) valor.resize(blancos_finales);
    if (nombre_valido(nombre)) {
      std::erase_if(ajustes, [&](const Asignacion& a) { return a.nombre == nombre; });
      ajustes.push_back({nombre, valor});
    }
    nombre.clear();
    valor.clear();
    blancos_finales = std::string::npos;
  };

  Estado e = Estado::kAntesNombre;
  for (char c : texto) {
    switch (e) {
      case Estado::kAntesNombre:
        // A comment starts only at the first non-blank character of a line; a later '#' or ';' is
        // part of the value.
        if (en(kInicioComentario, c)) {
          e = Estado::kComentario;
        } else if (!en(kBlancos, c)) {
          e = Estado::kNombre;
          nombre = c;
        }
        break;
      case Estado::kNombre:
        if (en(kFinLinea, c)) {
          e = Estado::kAntesNombre;  // a line without '=' assigns nothing
          nombre.clear();
        } else if (c == '=') {
          e = Estado::kAntesValor;
        } else {
          nombre += c;
        }
        break;
      case Estado::kAntesValor:
        if (en(kFinLinea, c)) {
          e = Estado::kAntesNombre;
          guarda();
        } else if (c == '\'') {
          e = Estado::kComillaSimple;
        } else if (c == '"') {
          e = Estado::kComillaDoble;
        } else if (c == '\\') {
          e = Estado::kValorEscape;
        } else if (!en(kBlancos, c)) {
          e = Estado::kValor;
          valor += c;
        }
        break;
      case Estado::kValor:
        if (en(kFinLinea, c)) {
          e = Estado::kAntesNombre;
          guarda();
        } else if (c == '\\') {
          e = Estado::kValorEscape;
          blancos_finales = std::string::npos;
        } else {
          if (!en(kBlancos, c)) {
            blancos_finales = std::string::npos;
          } else if (blancos_finales == std::string::npos) {
            // Marks where a run of blanks begins, and a later non-blank cancels it. For " B = dos
            // ", the first blank after "dos" sets it to 3, and guarda cuts the value back to
            // "dos".
            blancos_finales = valor.size();
          }
          valor += c;
        }
        break;
      case Estado::kValorEscape:
        e = Estado::kValor;
        // A backslash before the line end joins the next line and adds nothing.
        if (!en(kFinLinea, c)) valor += c;
        break;
      case Estado::kComillaSimple:
        if (c == '\'') {
          // Going back to kAntesValor rather than kValor skips blanks right after a closing quote
          // and lets a following quote open a new quoted piece.
          e = Estado::kAntesValor;
        } else {
          valor += c;
        }
        break;
      case Estado::kComillaDoble:
        if (c == '"') {
          e = Estado::kAntesValor;
        } else if (c == '\\') {
          e = Estado::kComillaDobleEscape;
        } else {
          valor += c;
        }
        break;
      case Estado::kComillaDobleEscape:
        e = Estado::kComillaDoble;
        // Only the escapable characters lose their backslash; any other character keeps it, and a
        // backslash-newline pair vanishes.
        if (en(kEscapables, c)) {
          valor += c;
        } else if (c != '\n') {
          valor += '\\';
          valor += c;
        }
        break;
      case Estado::kComentario:
        if (en(kFinLinea, c)) e = Estado::kAntesNombre;
        break;
    }
  }
  // Text that ends mid-value, even inside open quotes, still stores its assignment; a name without
  // '=' stores nothing.
  if (e != Estado::kAntesNombre && e != Estado::kNombre && e != Estado::kComentario) guarda();
  return ajustes;
}

bool es_secreto(std::string_view nombre) {
  std::string n;
  // The match is on the uppercased name, anywhere inside it, so "smtp_clave" and " PASSWDE" count
  // as secret.
  for (char c : nombre) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n.find("CLAVE") != std::string::npos || n.find("PASSWD") != std::string::npos;
}

std::string muestra(std::string_view nombre, std::string_view valor) {
  std::string linea(nombre);
  linea += '=';
  linea += es_secreto(nombre) ? std::string_view(frame::kMascaraClave) : valor;
  return linea;
}

}  // namespace qel::comprueba
