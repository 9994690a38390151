// The process-wide settings, filled by start-up and read by every loop.
#ifndef QEL_FRAME_SETTINGS_H_
#define QEL_FRAME_SETTINGS_H_

#include <cstdint>
#include <string>

namespace qel::frame {

inline constexpr const char kFormatoFechaDefecto[] = "AAAAMMDD";

struct ServiceSettings {
  std::string base;                      // BASE parameter, case kept
  std::string sentorno = "entorno.ini";  // ENTO parameter, case kept
  std::string shini;                     // HINI value, exactly 4 characters
  std::string shfin;                     // HFIN value, exactly 4 characters
  int hini = 0;                          // decimal value of shini (0730 -> 730)
  int hfin = 0;
  int hora = 0;                          // last window reading, hhmm
  std::string nombrebd;                  // NOMBREBD parameter, case kept
  std::string stemp;                     // TEMP, else TMP
  int nivel_traza = 0;                   // TEST
  std::uint32_t pid = 0;
  std::string RunId;                     // 20yymmdd_hhmmss_pid
  std::string formato_fecha = kFormatoFechaDefecto;
  bool modo_plani = false;
  bool modo_mail = false;
  bool modo_pdftk = false;
  bool mtobd = true;                     // NOMTO clears it
  bool sesion_abierta = false;           // set by conecta_bd
};

// The process's settings. Tests reset them with `settings() = {}`.
ServiceSettings& settings();

}  // namespace qel::frame

#endif  // QEL_FRAME_SETTINGS_H_
