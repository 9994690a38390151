#include "maintenance/corte.h"

#include <chrono>

#include "frame/consola.h"
#include "frame/entorno.h"
#include "frame/registro.h"
#include "frame/texto.h"

namespace qel::maintenance {

long dias_retencion(const char* variable, long defecto) {
  std::string valor = frame::lee_entorno(variable);
  if (valor.empty()) return defecto;
  if (!frame::es_decimal(valor)) {
    frame::graba_log(frame::strprintf("%s no es un numero de dias [%s]: se toma %ld", variable,
                                      valor.c_str(), defecto));
    return defecto;
  }
  return frame::valor_decimal(valor);
}

std::string fecha_corte_dias(const platform::LocalTime& hoy, long dias) {
  using frame::strprintf;
  if (dias < 0) dias = 0;
  if (dias > kMaxDiasCalendario) dias = kMaxDiasCalendario;
  if (dias <= kMaxDiasFechaCalculo) {
    std::string ddmmyy =
        frame::fecha_calculo(frame::texto_ddmmyy(hoy), strprintf("%.4ld", dias));
    return "20" + frame::subcadena(ddmmyy, 4, 2) + "/" + frame::subcadena(ddmmyy, 2, 2) + "/" +
           frame::subcadena(ddmmyy, 0, 2);
  }
  // Beyond four years the two-digit arithmetic gives no date at all, and a
  // year before 2000 written as "20yy" would sort after today and select
  // every row.
  using namespace std::chrono;
  sys_days d = year_month_day{year{hoy.year}, month{static_cast<unsigned>(hoy.month)},
                              day{static_cast<unsigned>(hoy.day)}};
  year_month_day corte{d - days{dias}};
  return strprintf("%.4d/%.2u/%.2u", static_cast<int>(corte.year()),
                   static_cast<unsigned>(corte.month()), static_cast<unsigned>(corte.day()));
}

std::string fecha_corte_meses(const platform::LocalTime& hoy, long meses) {
  // The year as the short date shows it: two digits after "20".
  long y = 2000 + hoy.year % 100;
  long m = hoy.month;
  if (meses < m) {
    m -= meses;
  } else if (meses == m) {
    m = 12;
    y -= 1;
  } else {
    long r = meses - m;
    y = y - 1 - r / 12;
    m = 12 - r % 12;
  }
  return frame::strprintf("%.4ld/%.2ld/%.2d", y, m, hoy.day);
}

}  // namespace qel::maintenance
