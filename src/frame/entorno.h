// Configuration from the process environment and the environment file.
#ifndef QEL_FRAME_ENTORNO_H_
#define QEL_FRAME_ENTORNO_H_

#include <array>
#include <string>
#include <string_view>

namespace qel::frame {

// Web root when WWW_ROOT is not set.
inline constexpr char kWwwRootDefecto[] = "/var/www/html";

// What a trace shows in place of a password.
inline constexpr char kMascaraClave[] = "********";

// Longest line of the environment file.
inline constexpr size_t kMaxLineaEntorno = 500;

// Value of the environment variable `nombre` (matched without regard to
// case), or an empty text when it is not set.
std::string lee_entorno(std::string_view nombre);
// The web application's root directory: WWW_ROOT, or /var/www/html when
// it is not set.
std::string lee_www_root();
// Puts "NAME=value" into the process environment (children inherit it).
void pon_entorno(const std::string& asignacion);

// Loads <base>/basico/<sentorno> into the process environment. A missing
// or unreadable file is reported on the console, with the reason, and
// skipped.
void cargar_entorno();

// The ANSI<->OEM character tables, built once at start-up.
extern std::array<unsigned char, 256> tabla_char_oem;
extern std::array<unsigned char, 256> tabla_oem_char;
// Builds both tables from the code-page pair (UTF-8 and UTF-8 in
// production, which gives the identity).
void carga_tablas_oem(const std::string& ansi = "UTF-8", const std::string& oem = "UTF-8");

}  // namespace qel::frame

#endif  // QEL_FRAME_ENTORNO_H_
