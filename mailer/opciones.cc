/*
 * Turns the mailer's argument list into Opciones and returns nullopt, with a message in `error`,
 * on the first usage error. analiza_opciones first rejects any argument holding a NUL, then walks
 * name/value pairs. Addresses go through analiza_buzones and -baja through direccion_de_baja,
 * while empty -from, -baja and -attach values become warnings in avisos. Required options are
 * checked only after every pair has been read.
 */
#include "opciones.h"

#include <cctype>

#include "mime.h"

namespace qel::mailer {
namespace {

std::string minusculas(std::string s) {
  // Bytes are lowered through unsigned char; only option names pass through here, values keep
  // their case.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The unsubscribe address as it may stand between angle brackets.
std::optional<std::string> direccion_de_baja(const std::string& valor, std::string* error) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The scheme is what precedes the first ':': a letter followed by letters, digits, '+', '-' or
  // '.'. "1http:...", ":x" and a value with no ':' at all fail here.
  size_t dos_puntos = valor.find(':');
  bool esquema = dos_puntos != std::string::npos && dos_puntos > 0 &&
                 std::isalpha(static_cast<unsigned char>(valor[0]));
  for (size_t i = 1; esquema && i < dos_puntos; ++i) {
    unsigned char c = static_cast<unsigned char>(valor[i]);
    esquema = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!esquema) {
    *error = "-baja necesita una dirección con su esquema (https:, mailto:...): " + valor;
    return std::nullopt;
  }
  std::string url;
  // Blanks, control characters, DEL, bytes above 0x7F and angle brackets become %XX in uppercase
  // hex. '%' itself is kept, so values already escaped pass through unchanged. Example: "José" in
  // UTF-8 becomes "Jos%C3%A9".
  for (unsigned char c : valor) {
    if (c <= ' ' || c >= 0x7F || c == '<' || c == '>') {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    } else {
      url += static_cast<char>(c);
    }
  }
  // The limit applies after encoding, which can triple a byte's length.
  if (url.size() > kMaxUrlCabecera) {
    *error = "-baja demasiado larga para una cabecera (" + std::to_string(url.size()) + " > " +
             std::to_string(kMaxUrlCabecera) + " caracteres)";
    return std::nullopt;
  }
  return url;
}

}  // namespace

const char* texto_uso() {
  return "uso: dizuvorodar [-from DIRECCION] -to DIRECCION -subject \"ASUNTO\" "
         "-descri CUERPO.htm [-attach FICHERO]... [-cco DIRECCION] [-baja URL]\n";
}

std::optional<Opciones> analiza_opciones(const std::vector<std::string>& args, std::string* error) {
  Opciones o;
  bool hay_subject = false;
  bool hay_descri = false;
  bool hay_baja = false;
  for (const std::string& a : args) {
    // Only a session's request can carry one; a path would be cut there.
    if (a.find('\0') != std::string::npos) {
      *error = "un argumento lleva un byte nulo";
      return std::nullopt;
    }
  }
  // Arguments are read in pairs, and the value is taken as it is, even when it starts with '-'.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string nombre = minusculas(args[i]);
    if (nombre != "-from" && nombre != "-to" && nombre != "-subject" && nombre != "-descri" &&
        nombre != "-attach" && nombre != "-cco" && nombre != "-baja") {
      *error = (!args[i].empty() && args[i][0] == '-' ? "opción desconocida: " : "argumento de más: ") +
               args[i];
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      *error = "falta el valor de " + args[i];
      return std::nullopt;
    }
    const std::string& valor = args[++i];
    if (nombre == "-from") {
      if (o.from) {
        *error = "-from repetida";
        return std::nullopt;
      }
      // analiza_buzones can return an empty list, as for " ", which counts as no -from at all.
      auto b = analiza_buzones(valor, error);
      if (!b) return std::nullopt;
      if (b->empty()) {  // -from "": as if absent, the settings give the sender
        o.avisos.push_back("-from vacío: se usa SMTP_REMITENTE");
        continue;
      }
      if (b->size() != 1) {
        *error = "-from necesita una dirección: " + valor;
        return std::nullopt;
      }
      o.from = (*b)[0];
    } else if (nombre == "-to" || nombre == "-cco") {
      auto b = analiza_buzones(valor, error);
      if (!b) return std::nullopt;
      // -to and -cco append to their lists, so both may repeat.
      auto& lista = nombre == "-to" ? o.to : o.cco;
      lista.insert(lista.end(), b->begin(), b->end());
    } else if (nombre == "-subject") {
      if (hay_subject) {
        *error = "-subject repetida";
        return std::nullopt;
      }
      // A flag rather than subject.empty() records -subject, because an empty subject is accepted.
      hay_subject = true;
      o.subject = valor;
    } else if (nombre == "-descri") {
      if (hay_descri) {
        *error = "-descri repetida";
        return std::nullopt;
      }
      hay_descri = true;
      o.descri = valor;
    } else if (nombre == "-baja") {
      if (hay_baja) {
        *error = "-baja repetida";
        return std::nullopt;
      }
      hay_baja = true;
      if (valor.empty()) {
        o.avisos.push_back("-baja vacío: el mensaje va sin List-Unsubscribe");
        continue;
      }
      auto url = direccion_de_baja(valor, error);
      if (!url) return std::nullopt;
      o.baja = *url;
    } else if (valor.empty()) {  // -attach ""
      o.avisos.push_back("-attach vacío: se omite");
    } else {
      o.attach.push_back(valor);
    }
  }
  if (o.to.empty()) {
    *error = "falta -to (destinatario)";
    return std::nullopt;
  }
  if (!hay_subject) {
    *error = "falta -subject";
    return std::nullopt;
  }
  // An empty -descri passes while the pairs are read but is reported here as missing.
  if (o.descri.empty()) {
    *error = "falta -descri (fichero del cuerpo)";
    return std::nullopt;
  }
  return o;
}

}  // namespace qel::mailer
