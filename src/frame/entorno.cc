#include "frame/entorno.h"

#include "frame/consola.h"
#include "frame/settings.h"
#include "frame/texto.h"
#include "platform/env.h"

namespace qel::frame {

std::array<unsigned char, 256> tabla_char_oem;
std::array<unsigned char, 256> tabla_oem_char;

namespace {

// Columns 1 to 10 hold the name, the value starts in column 11.
constexpr size_t kAnchoNombre = 10;
// What is read of one line: a line of kMaxLineaEntorno characters may be
// followed by blanks, which do not count; one that reaches this length is
// too long whatever follows.
constexpr size_t kLecturaMaxima = 8 * kMaxLineaEntorno;
constexpr std::string_view kMarcaOrdenUtf8 = "\xEF\xBB\xBF";

// Settings whose value never shows in a trace.
constexpr std::string_view kClaves[] = {"PASSWD", "PASSWDE", "SMTP_CLAVE"};

bool es_clave(std::string nombre) {
  mayusculas(nombre);
  size_t desde = nombre.find_first_not_of(' ');
  std::string_view n = std::string_view(nombre).substr(desde == std::string::npos ? 0 : desde);
  for (std::string_view c : kClaves) {
    if (n == c) return true;
  }
  return false;
}

// One line of the file, without its line end. Comments and empty lines
// change nothing; so does a line whose value is empty.
void carga_linea(const std::string& linea) {
  if (linea.empty() || linea[0] == '#' || linea[0] == '$') return;
  std::string nombre = subcadena(linea, 0, kAnchoNombre);
  quita_blancos(nombre);
  std::string valor = subcadena(linea, kAnchoNombre, std::string::npos);
  quita_blancos(valor);
  if (!valor.empty() && valor[0] == '"') {
    valor.erase(0, 1);
    if (!valor.empty()) valor.pop_back();
  }
  if (valor.empty()) return;
  std::string asignacion = nombre + "=" + valor;
  pon_entorno(asignacion);
  traza("  asigna: %s=%s\n", nombre.c_str(), es_clave(nombre) ? kMascaraClave : valor.c_str());
}

// The single-character conversion of `c`, or `c` itself when the code
// page pair does not turn it into exactly one character.
unsigned char convierte(const std::string& de, const std::string& a, unsigned char c) {
  std::string out;
  char in = static_cast<char>(c);
  if (!platform::env().ConvertCodePage(de, a, std::string_view(&in, 1), &out) ||
      out.size() != 1) {
    return c;
  }
  return static_cast<unsigned char>(out[0]);
}

}  // namespace

std::string lee_entorno(std::string_view nombre) {
  return platform::env().GetVar(nombre).value_or(std::string());
}

std::string lee_www_root() {
  std::string raiz = lee_entorno("WWW_ROOT");
  return raiz.empty() ? std::string(kWwwRootDefecto) : raiz;
}

void pon_entorno(const std::string& asignacion) {
  // A refused assignment leaves the variable as it was; nobody is told.
  (void)platform::env().PutVar(asignacion);
}

void cargar_entorno() {
  const ServiceSettings& s = settings();
  std::string ruta = platform::JoinPath(platform::JoinPath(s.base, "basico"), s.sentorno);
  traza("Intenta carga: %s\n", ruta.c_str());

  int numero = 0;
  auto linea = [&](std::string_view leida, bool cortada) {
    if (numero++ == 0) traza("abierto: %s\n", ruta.c_str());
    std::string texto(leida);
    // Editors put a byte-order mark in front of the first name, which would
    // shift every column of the line.
    if (numero == 1 && texto.starts_with(kMarcaOrdenUtf8)) texto.erase(0, kMarcaOrdenUtf8.size());
    // A longer line would be cut, and its tail read as a line of its own
    // whose first columns become a variable name: drop it whole instead.
    std::string medida = texto;
    quita_blancos(medida);
    if (cortada || medida.size() > kMaxLineaEntorno) {
      consola("entorno: linea %d de %s con mas de %zu caracteres, no se carga\n", numero,
              ruta.c_str(), kMaxLineaEntorno);
      return;
    }
    carga_linea(texto);
  };
  std::string motivo;
  switch (platform::env().ReadLines(ruta, kLecturaMaxima, linea, &motivo)) {
    case platform::LinesOutcome::kRead:
      if (numero == 0) traza("abierto: %s\n", ruta.c_str());
      break;
    case platform::LinesOutcome::kCannotOpen:
      // Start-up goes on with the inherited environment, but without this
      // line the only sign would be a later failure (the database log-in,
      // the end hour) that names something else.
      consola("No se puede leer el fichero de entorno %s: %s\n", ruta.c_str(), motivo.c_str());
      break;
    case platform::LinesOutcome::kNotRegular:
      // /dev/zero never ends, a FIFO may never be written to.
      consola("entorno: %s no es un fichero regular, no se carga\n", ruta.c_str());
      break;
    case platform::LinesOutcome::kFailed:
      consola("entorno: error de lectura en %s tras la linea %d\n", ruta.c_str(), numero);
      break;
  }
}

void carga_tablas_oem(const std::string& ansi, const std::string& oem) {
  for (int i = 0; i < 256; ++i) {
    tabla_char_oem[i] = static_cast<unsigned char>(i);
    tabla_oem_char[i] = static_cast<unsigned char>(i);
  }
  // Only a code that comes back unchanged through the round trip gets a
  // pair; everything below 64 and 255 stay themselves.
  for (int c = 64; c <= 254; ++c) {
    unsigned char o = convierte(ansi, oem, static_cast<unsigned char>(c));
    if (o == c) continue;
    if (convierte(oem, ansi, o) != c) continue;
    tabla_oem_char[o] = static_cast<unsigned char>(c);
    tabla_char_oem[c] = o;
  }
  tabla_char_oem[255] = 255;
  tabla_oem_char[255] = 255;
}

}  // namespace qel::frame
