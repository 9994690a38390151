#include "mail/envio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mail/prueba_mail.h"

namespace qel::mail {
namespace {

using ::testing::ElementsAre;

// The "Estado: " lines of the console, in order.
std::vector<std::string> Estados(const std::string& consola) {
  std::vector<std::string> v;
  for (size_t p = consola.find("Estado: "); p != std::string::npos;
       p = consola.find("Estado: ", p + 1)) {
    v.push_back(consola.substr(p, consola.find('\n', p) - p));
  }
  return v;
}

class EnvioTest : public prueba::PruebaMail {
 protected:
  // A mailer that leaves as its result files those of <work>/fuente, or
  // none where that has none.
  void MailerDeFicheros() {
    platform::WriteTestFile(Trabajo("basico/dizuvorodar"),
                            "#!/bin/sh\n"
                            "for f in envio.txt resul.txt; do\n"
                            "  [ -e \"$FUENTE/$f\" ] && cp \"$FUENTE/$f\" \"$TEMP/$f\"\n"
                            "done\n"
                            "exit 0\n",
                            /*executable=*/true);
    vars_fuente_.Set("FUENTE", Trabajo("fuente"));
    platform::MakeTestDir(Trabajo("fuente"));
  }
  void Fuente(const char* nombre, const std::optional<std::string>& contenido) {
    std::filesystem::remove(Trabajo("fuente/") + nombre);
    if (contenido) platform::WriteTestFile(Trabajo("fuente/") + nombre, *contenido);
  }
  Mensaje Simple(const std::string& destino = "ana@example.com") {
    platform::WriteTestFile(Temp("cuerpo.htm"), "<p>Hola</p>\n");
    Mensaje m;
    m.destino = destino;
    m.asunto = "Aviso";
    m.cuerpo = Temp("cuerpo.htm");
    m.adjuntos = {kSinAdjunto, kSinAdjunto, kSinAdjunto};
    return m;
  }
  platform::ScopedVars vars_fuente_{{"FUENTE"}};
};

// Whatever the mailer leaves, nothing at all included, the detail row is
// written whole (values doubled where they must be), and the console says
// the outcome once it is known.
TEST_F(EnvioTest, AnyResultFilesGiveAWellFormedDetailRow) {
  MailerDeFicheros();
  const std::string larga(450, 'x');
  struct Caso {
    const char* nombre;
    std::optional<std::string> envio, resul;
    const char* estado;
    std::string guardado_envio, guardado_resul;
  } casos[] = {
      {"ambos vacios", "", "", "OK", "", ""},
      {"envio vacio", "", "250 Ok\n", "OK", "", "250 Ok\n"},
      {"resul vacio", "MAIL FROM\n", "", "OK", "MAIL FROM\n", ""},
      {"solo nulos", std::string("\0\0", 2), std::string("\0", 1), "OK", "", ""},
      {"comillas", "O'Brien\n'\n", "''", "OK", "O'Brien\n'\n", "''"},
      {"sin salto final", "a\nb", "250", "OK", "a\nb", "250"},
      {"linea larga", larga + "\n", larga, "OK", larga + "\n", larga},
      {"barras y punto y coma", "C:\\tmp\\;", "\\'); drop table xm_mail; --", "OK",
       "C:\\tmp\\;", "\\'); drop table xm_mail; --"},
      {"octetos altos", "\xc3\xb1\xff\n", "\x80", "OK", "\xc3\xb1\xff\n", "\x80"},
      {"sin resul", "", std::nullopt, "ERROR", "", "Imposible abrir: " + Temp("resul.txt")},
      {"sin ninguno", std::nullopt, std::nullopt, "ERROR",
       "Imposible abrir: " + Temp("envio.txt"), "Imposible abrir: " + Temp("resul.txt")},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ++n;
    Fuente("envio.txt", c.envio);
    Fuente("resul.txt", c.resul);
    std::string fila = std::string(c.estado) + "|" + c.guardado_envio + "|" + c.guardado_resul;

    fake_.ClearOutput();
    EXPECT_EQ(envia_mensaje(Simple(), DetalleMail{std::to_string(n), "W1", "2026/03/10", 0}),
              c.estado);
    EXPECT_THAT(Filas("select estado, envio, resul from xm_maildeta where identimail = " +
                      std::to_string(n)),
                ElementsAre(fila));
    EXPECT_THAT(Estados(fake_.out()), ElementsAre(std::string("Estado: ") + c.estado));

    EXPECT_EQ(envia_mensaje(Simple(), DetalleCampana{"W1", "E1", "7", n, "2026/03/10", "", 0}),
              c.estado);
    EXPECT_THAT(Filas("select estado, envio, resul from xm_logmaildeta where idconta = " +
                      std::to_string(n)),
                ElementsAre(fila));
  }
  EXPECT_EQ(Filas("select count(*) from xm_mail"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace qel::mail
