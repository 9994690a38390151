/*
 * Holds the shared field table and fills and applies it. pon_campos_fijos writes the nine fixed
 * names into entries 0 to 8, posicion_contacto maps an entry index to a position in the contact
 * row, and sustituye_asunto replaces each entry's tag in a subject with its value. The table,
 * ultimo_campo and fichero_cuerpo are globals that other code also reads and writes, so names and
 * values must be in place before sustituye_asunto runs.
 */
#include "mail/campos.h"

#include "frame/texto.h"

namespace qel::mail {

std::array<Campo, kMaxCampos> campos_adicionales;
int ultimo_campo = -1;
std::string fichero_cuerpo;

namespace {

// Indexed by entry: "EMAIL" sits at 6 and "IDIOMA" at 7, the two indices that posicion_contacto
// remaps.
constexpr const char* kNombresFijos[kCamposFijos] = {
    "IDENTI", "WEB", "GRUPO", "EMPRESA", "NOMBRE", "APELLIDOS", "EMAIL", "IDIOMA", "ACTIVO"};
constexpr int kCampoEmail = 6;
constexpr int kCampoIdioma = 7;

}  // namespace

void pon_campos_fijos() {
  for (int k = 0; k < kCamposFijos; ++k) {
    campos_adicionales[static_cast<size_t>(k)].nombre = kNombresFijos[k];
  }
  ultimo_campo = kCamposFijos - 1;
}

int posicion_contacto(int k) {
  // The contact row has "cargo" at 6 and the language at 12: the names and
  // the positions part ways there.
  if (k == kCampoEmail) return 7;
  if (k == kCampoIdioma) return 12;
  return k;
}

void sustituye_asunto(std::string& asunto, int ultimo, Etiqueta etiqueta) {
  for (int k = 0; k <= ultimo && k < kMaxCampos; ++k) {
    const Campo& c = campos_adicionales[static_cast<size_t>(k)];
    // With kMail, a name such as "#x" is its own tag; any other name, or any name with kCampana,
    // is wrapped: "NOMBRE" becomes "#NOMBRE#".
    std::string tag = (etiqueta == Etiqueta::kMail && !c.nombre.empty() && c.nombre[0] == '#')
                          ? c.nombre
                          : "#" + c.nombre + "#";
    size_t pos = asunto.find(tag);
    // The lower-case retry lowers the whole tag, "#NOMBRE#" to "#nombre#", and only kMail tries
    // it.
    if (pos == std::string::npos && etiqueta == Etiqueta::kMail) {
      frame::minusculas(tag);
      pos = asunto.find(tag);
    }
    if (pos != std::string::npos) asunto.replace(pos, tag.size(), c.valor);
  }
}

}  // namespace qel::mail
