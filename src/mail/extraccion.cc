#include "mail/extraccion.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "db/conexion.h"
#include "db/consulta.h"
#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "mail/campos.h"
#include "mail/lineas.h"
#include "platform/env.h"

namespace qel::mail {
namespace {

using frame::strprintf;
using frame::traza;

std::string& directorio_propio() {
  static auto* dir = new std::string;
  return *dir;
}

std::string en_temporal(const std::string& nombre) {
  return platform::JoinPath(directorio_mensaje(), nombre);
}

void error_abrir(const RegistroFallo& fallo, const std::string& ruta) {
  registra_fallo(fallo, "Error. Imposible abrir: " + ruta);
}

// Streams the one value of the query just run on dbproc2 into a new file at
// `ruta`. False when the file cannot be created or written.
bool vuelca_valor(const std::string& ruta) {
  unsigned char enlazado[1];
  db::dbbind(db::dbproc2, 1, db::kStringBind, 0, enlazado);
  std::unique_ptr<platform::WritableFile> f;
  if (!platform::env().NewExclusiveFile(ruta, &f)) return false;
  bool ok = true;
  char trozo[kTrozoTexto];
  for (;;) {
    int n = db::dbreadtext(db::dbproc2, trozo, kTrozoTexto);
    if (n == db::kNoMoreRows) break;
    if (n == 0) continue;
    if (n < 0) {
      frame::consola("Error al recuperar la texto.\n");
      break;
    }
    ok = f->Append(std::string_view(trozo, static_cast<size_t>(n))) && ok;
  }
  return f->Close() && ok;
}

// The select of one text or image, traced with the value dbcancel gave
// before it runs, as the operators know it.
void pide_valor(const std::string& sql) {
  int rc = db::dbcancel(db::dbproc2);
  db::sentencia = sql;
  traza("Ejecuta: rc=%d [%s]\n", rc, db::sentencia.c_str());
  db::ejecuta_sentencia(db::dbproc2, /*cancela_antes=*/false);
}

// Whether `s` is `prefijo`, then one or more digits, then `sufijo`; with
// `medio`, two runs of digits joined by it.
bool con_digitos(std::string_view s, std::string_view prefijo, std::string_view sufijo,
                 std::string_view medio = {}) {
  if (!s.starts_with(prefijo) || !s.ends_with(sufijo) ||
      s.size() < prefijo.size() + sufijo.size()) {
    return false;
  }
  std::string_view resto = s.substr(prefijo.size(), s.size() - prefijo.size() - sufijo.size());
  auto digitos = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (medio.empty()) return digitos(resto);
  size_t p = resto.find(medio);
  return p != std::string_view::npos && digitos(resto.substr(0, p)) &&
         digitos(resto.substr(p + medio.size()));
}

// A file the service writes in the temporary directory while a message is
// built and sent: an attachment must neither replace it nor be replaced by
// it. The process id is any, as another process may share the directory.
bool fichero_propio(std::string_view s) {
  return s == "envio.txt" || s == "resul.txt" || con_digitos(s, "cuerpo_", ".htm", "_") ||
         con_digitos(s, "error_", ".txt");
}

}  // namespace

const std::string& directorio_mensaje() {
  const std::string& propio = directorio_propio();
  return propio.empty() ? frame::settings().stemp : propio;
}

void pon_directorio_mensaje(std::string dir) { directorio_propio() = std::move(dir); }

std::string ruta_cuerpo(int n) {
  return en_temporal(strprintf("cuerpo_%u_%d.htm", frame::settings().pid, n));
}

std::string nombre_fichero_adjunto(const std::string& nombre, const std::string& tipo,
                                   const std::vector<std::string>& tomados) {
  std::string s = nombre + "." + tipo;
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) c = '_';
  }
  size_t fin_nombre = nombre.size();
  if (s[0] == '.') {
    s.insert(0, "_");
    ++fin_nombre;
  }
  // The number goes at the end of the name, so that the recipient still
  // sees the attachment's own name and type.
  for (int n = 1;; ++n) {
    std::string candidato = s;
    if (n > 1) candidato.insert(fin_nombre, "_" + std::to_string(n));
    if (fichero_propio(candidato)) candidato.insert(0, "adjunto_");
    if (std::find(tomados.begin(), tomados.end(), candidato) == tomados.end()) return candidato;
  }
}

int cargar_tmp(const std::string& web, const std::optional<std::string>& empresa,
               const std::string& id_cuerpo, const RegistroFallo& fallo, Adjuntos& adjuntos,
               AdjuntosEscritos* escritos, std::string* fallo_adjunto) {
  platform::Env& env = platform::env();
  escritos->fill(false);
  std::string borra = en_temporal("cuerpo_*.htm");
  traza("Ejecuta: rc=%d [del %s]\n", env.DeleteMatching(borra), borra.c_str());

  if (!db::literal_numerico(id_cuerpo)) return 1;
  ejecuta(strprintf("select TEXTO1_SIZE, TEXTO2_SIZE, TEXTO3_SIZE, TEXTO4_SIZE, TEXTO5_SIZE, "
                    "TEXTO6_SIZE, TEXTO7_SIZE, TEXTO8_SIZE from xm_cuerpo (nolock) where "
                    "identi = %s",
                    id_cuerpo.c_str()));
  if (!lee_fila()) return 1;
  carga_fila();
  std::array<long, kIdiomas + 1> tamano{};
  for (int n = 1; n <= kIdiomas; ++n) tamano[n] = frame::valor_decimal(columna(n - 1));
  traza("xm_cuerpo size: [%s|%s|%s|%s|%s|%s|%s|%s]\n", columna(0).c_str(), columna(1).c_str(),
        columna(2).c_str(), columna(3).c_str(), columna(4).c_str(), columna(5).c_str(),
        columna(6).c_str(), columna(7).c_str());

  for (int n = 1; n <= kIdiomas; ++n) {
    std::string ruta = ruta_cuerpo(n);
    if (tamano[n] != 0) {
      pide_valor(strprintf("select TEXTO%d from xm_cuerpo where identi = %s", n,
                           id_cuerpo.c_str()));
      if (!vuelca_valor(ruta)) {
        error_abrir(fallo, ruta);
        return 1;
      }
    } else {
      std::string primero = ruta_cuerpo(1);
      int rc = env.CopyFile(primero, ruta);
      traza("Ejecuta: rc=%d [copy %s %s]\n", rc, primero.c_str(), ruta.c_str());
    }
  }

  // Each attachment a file of its own: two names made alike ("a/b" and
  // "a_b") must not become one file sent twice.
  std::vector<std::string> tomados;
  auto falla_adjunto = [&](const std::string& motivo) {
    registra_fallo(fallo, motivo);
    if (fallo_adjunto) *fallo_adjunto = motivo;
    return 1;
  };
  for (int j = 0; j < kMaxAdjuntos; ++j) {
    std::string nombre = adjuntos[j];
    if (nombre.empty() || nombre == kSinAdjunto) continue;
    std::string sql = strprintf(
        "select identi, web, nombre, descripcion, IMAGEN_TIPO, IMAGEN_SIZE from xm_adjunto "
        "(nolock) where web = '%s'",
        db::dobla_comillas(web).c_str());
    if (empresa) sql += strprintf(" and empresa = '%s'", db::dobla_comillas(*empresa).c_str());
    sql += strprintf(" and nombre = '%s'", db::dobla_comillas(nombre).c_str());
    ejecuta(sql);
    bool hay = lee_fila();
    if (hay) carga_fila();
    if (!hay || !db::literal_numerico(columna(0))) {
      db::dbcancel(db::dbproc2);
      return falla_adjunto("Error. Adjunto " + nombre + " inexistente");
    }
    std::string identi = columna(0);
    traza("xm_adjunto size: [%s|%s|%s|%s|%s]\n", identi.c_str(), columna(1).c_str(),
          columna(2).c_str(), columna(3).c_str(), columna(4).c_str());
    std::string fichero = nombre_fichero_adjunto(columna(2), columna(4), tomados);
    std::string ruta = en_temporal(fichero);
    traza("xm_adjunto fichero: [%s]\n", ruta.c_str());
    adjuntos[j] = ruta;
    pide_valor(strprintf("select IMAGEN from xm_adjunto where identi = %s", identi.c_str()));
    if (!vuelca_valor(ruta)) {
      // Half a document never lies about in the directory.
      platform::env().DeleteFile(ruta);
      return falla_adjunto("Error. Imposible abrir: " + ruta);
    }
    (*escritos)[j] = true;
    tomados.push_back(fichero);
  }
  return 0;
}

int sustituye_campos(std::string& fichero, const RegistroFallo& fallo, int ultimo) {
  platform::Env& env = platform::env();
  std::string smtp_web = frame::lee_entorno("SMTP_WEB");
  std::string salida = ruta_cuerpo(0);
  traza("sfiche: %s\nresul: %s\n", fichero.c_str(), salida.c_str());

  std::unique_ptr<platform::SequentialFile> entrada;
  if (!env.NewSequentialFile(fichero, &entrada)) {
    error_abrir(fallo, fichero);
    return 1;
  }
  std::unique_ptr<platform::WritableFile> f;
  if (!env.NewExclusiveFile(salida, &f)) {
    error_abrir(fallo, salida);
    return 1;
  }
  const std::string imagen = "img src=\"../";
  const std::string absoluta = "img src=\"http://" + smtp_web + "/web/";
  int cambios = 0;
  bool ok = true;
  LectorLineas lector(std::move(entrada));
  std::string linea;
  while (lector.siguiente(kMaxLineaCuerpo, &linea)) {
    for (int i = 0; i <= ultimo && i < kMaxCampos; ++i) {
      const Campo& c = campos_adicionales[static_cast<size_t>(i)];
      std::string tag = "#" + c.nombre + "#";
      if (size_t pos = linea.find(tag); pos != std::string::npos) {
        linea.replace(pos, tag.size(), c.valor);
        ++cambios;
      }
      if (!smtp_web.empty()) {
        if (size_t pos = linea.find(imagen); pos != std::string::npos) {
          linea.replace(pos, imagen.size(), absoluta);
          ++cambios;
        }
      }
    }
    ok = f->Append(linea) && ok;
  }
  ok = f->Close() && ok && !lector.error();
  if (!ok) {
    // A personalised body cut short must not go out as if it were whole.
    error_abrir(fallo, salida);
    return 1;
  }
  if (cambios > 0) fichero = salida;
  return 0;
}

}  // namespace qel::mail
