/*
 * Removes the service's own old files. dias_log turns DIASLOG into a day count, and dias_antes
 * turns that count into a cut-off from the service clock. purga hands each directory and a name
 * filter to the environment's DeleteOldFiles, logs how many files went and warns about those that
 * would not. The log directory under the base is always purged; the temporary directory only when
 * stemp is set.
 */
#include "frame/retencion.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/settings.h"
#include "frame/texto.h"

namespace qel::frame {
namespace {

long dias_log() {
  std::string valor = lee_entorno("DIASLOG");
  if (valor.empty()) return kDiasLogDefecto;
  // Read as 0, "treinta" would keep everything; the default is meant.
  if (!es_decimal(valor)) {
    graba_log(strprintf("DIASLOG no es un numero de dias [%s]: se toma %ld", valor.c_str(),
                        kDiasLogDefecto));
    return kDiasLogDefecto;
  }
  // Large counts are capped at kMaxDiasLog, so dias_antes never steps back without end; 99999999
  // becomes 999999.
  return std::min(valor_decimal(valor), kMaxDiasLog);
}

bool es_log(const std::string& nombre) {
  return nombre.starts_with("qelpdftk_") && nombre.ends_with(".log");
}

bool es_error_bd(const std::string& nombre) {
  constexpr std::string_view kPrefijo = "error_";
  constexpr std::string_view kSufijo = ".txt";
  // At least one character must sit between prefix and suffix, so "error_.txt" is rejected. The
  // middle must be all digits: "error_11.txt" passes, "error_x1.txt" does not.
  if (nombre.size() <= kPrefijo.size() + kSufijo.size() || !nombre.starts_with(kPrefijo) ||
      !nombre.ends_with(kSufijo)) {
    return false;
  }
  std::string_view pid = std::string_view(nombre).substr(
      kPrefijo.size(), nombre.size() - kPrefijo.size() - kSufijo.size());
  return pid.find_first_not_of("0123456789") == std::string_view::npos;
}

void purga(const std::string& dir, bool (*es_nuestro)(const std::string&),
           const platform::LocalTime& corte, long dias) {
  platform::OldFiles r = platform::env().DeleteOldFiles(dir, es_nuestro, corte);
  // Removals reach only the service log; failures below also reach the console through avisa.
  if (r.removed > 0) {
    graba_log(strprintf("Borrados %d ficheros de mas de %ld dias en %s", r.removed, dias,
                        dir.c_str()));
  }
  if (r.failed > 0) {
    avisa(strprintf("No se pueden borrar %d ficheros de mas de %ld dias en %s", r.failed, dias,
                    dir.c_str()));
  }
}

}  // namespace

platform::LocalTime dias_antes(const platform::LocalTime& t, long dias) {
  using namespace std::chrono;
  sys_days d = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                              day{static_cast<unsigned>(t.day)}};
  year_month_day antes{d - days{dias}};
  platform::LocalTime out = t;
  out.year = static_cast<int>(antes.year());
  out.month = static_cast<int>(static_cast<unsigned>(antes.month()));
  out.day = static_cast<int>(static_cast<unsigned>(antes.day()));
  return out;
}

void purga_ficheros_viejos() {
  const ServiceSettings& s = settings();
  long dias = dias_log();
  // Zero or negative days keeps everything: DeleteOldFiles is not called at all.
  if (dias <= 0) return;
  platform::LocalTime corte = dias_antes(platform::env().Now(), dias);
  purga(platform::JoinPath(platform::JoinPath(s.base, "qeldis"), "log"), es_log, corte, dias);
  if (!s.stemp.empty()) purga(s.stemp, es_error_bd, corte, dias);
}

}  // namespace qel::frame
