/*
 * Tests for the extraction helpers. cargar_tmp writes body texts and attachments as files,
 * nombre_fichero_adjunto gives each attachment a distinct name, sustituye_campos edits bodies line
 * by line, and sustituye_asunto fills subject tags. ExtraccionTest adds an xm_logmail row 70, so
 * that a failure recorded through RegistroFallo::Logmail("70") can be read back with Situacion().
 * The 4120 in the expected file names is the <pid> part of ruta_cuerpo's cuerpo_<pid>_<n>.htm.
 */
#include "mail/extraccion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "mail/campos.h"
#include "mail/prueba_mail.h"
#include "platform/testing.h"

namespace qel::mail {
namespace {

using prueba::Q;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ExtraccionTest : public prueba::PruebaMail {
 protected:
  // Row 70's situacion starts as 'En prorceso'. The tests check whether a failure replaced that
  // value.
  void SetUp() override {
    PruebaMail::SetUp();
    Exec("insert into xm_logmail (identi, situacion) values (70, 'En prorceso')");
  }
  std::string Situacion() { return Filas("select situacion from xm_logmail where identi = 70")[0]; }
  // A missing file reads as "(no)", so a comparison shows its absence instead of an empty text.
  std::string Lee(const std::string& ruta) { return platform::ReadTestFile(ruta).value_or("(no)"); }
};

TEST_F(ExtraccionTest, BodyTextsAndAttachmentsBecomeFiles) {
  // Only TEXTO1 and TEXTO3 are stored. The other six texts are expected as copies of TEXTO1.
  Exec("insert into xm_cuerpo (identi, web, empresa, nombre, TEXTO1, TEXTO3, TEXTO1_SIZE, "
       "TEXTO3_SIZE) values (8, 'W1', 'E1', 'C1', 'uno', 'tres', 3, 4)");
  // Attachment a holds two bytes, a NUL among them, to show binary content is written as is.
  // Attachment b belongs to company OTRA.
  Exec("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN) values "
       "('W1', 'E1', 'a', 'pdf', X'00FF'), ('W1', 'OTRA', 'b', 'txt', 'bb')");
  // A body file with another process id must also go, because every cuerpo_*.htm is deleted.
  platform::WriteTestFile(Temp("cuerpo_9999_1.htm"), "de otro proceso");
  Adjuntos adj = {"a", "b", "c"};
  AdjuntosEscritos escritos;

  // Found by web and company: the second is another company's.
  EXPECT_EQ(cargar_tmp("W1", "E1", "8", RegistroFallo::Logmail("70"), adj, &escritos), 1);
  EXPECT_EQ(Lee(Temp("cuerpo_4120_1.htm")), "uno");
  EXPECT_EQ(Lee(Temp("cuerpo_4120_2.htm")), "uno");
  EXPECT_EQ(Lee(Temp("cuerpo_4120_3.htm")), "tres");
  EXPECT_EQ(Lee(Temp("cuerpo_4120_8.htm")), "uno");
  EXPECT_FALSE(std::filesystem::exists(Temp("cuerpo_9999_1.htm")));
  EXPECT_EQ(Lee(Temp("a.pdf")), std::string("\0\xff", 2));
  EXPECT_THAT(adj, ElementsAre(Temp("a.pdf"), "b", "c"));
  EXPECT_THAT(escritos, ElementsAre(true, false, false));
  EXPECT_EQ(Situacion(), "Error. Adjunto b inexistente");

  // Without a company (a single mail): found by web and name alone, and a
  // failure recorded nowhere.
  adj = {"@NINGUNO", "", "b"};
  // Empty and "@NINGUNO" slots are skipped. Without a company, b is found by web and name alone.
  EXPECT_EQ(cargar_tmp("W1", std::nullopt, "8", RegistroFallo{}, adj, &escritos), 0);
  EXPECT_THAT(adj, ElementsAre("@NINGUNO", "", Temp("b.txt")));
  EXPECT_THAT(escritos, ElementsAre(false, false, true));

  // A missing body record: nothing written, nothing recorded.
  EXPECT_EQ(cargar_tmp("W1", "E1", "99", RegistroFallo::Logmail("70"), adj, &escritos), 1);
  EXPECT_FALSE(std::filesystem::exists(Temp("cuerpo_4120_1.htm")));
  EXPECT_EQ(Situacion(), "Error. Adjunto b inexistente");
}

// Names made alike must not become one file: the message would carry the
// second attachment twice and lose the first.
TEST_F(ExtraccionTest, EachAttachmentOfAMessageGetsAFileOfItsOwn) {
  struct Adj {
    std::string nombre, tipo;
  };
  struct Caso {
    const char* que;
    // Each stored attachment's content is its index, so a file read back shows which record it
    // came from.
    std::vector<Adj> guardados;  // their contents: "0", "1", "2" in this order
    Adjuntos pedidos;
    std::vector<std::string> ficheros;  // in the order asked
    std::vector<std::string> contenidos;
  } casos[] = {
      {"made alike", {{"a/b", "pdf"}, {"a_b", "pdf"}}, {"a/b", "a_b", "@NINGUNO"},
       {"a_b.pdf", "a_b_2.pdf"}, {"0", "1"}},
      {"three made alike",
       {{"a/b", "pdf"}, {"a_b", "pdf"}, {"a\x01" "b", "pdf"}},
       {"a\x01" "b", "a_b", "a/b"},
       {"a_b.pdf", "a_b_2.pdf", "a_b_3.pdf"},
       {"2", "1", "0"}},
      {"one asked twice", {{"x", "pdf"}}, {"x", "", "x"}, {"x.pdf", "x_2.pdf"}, {"0", "0"}},
      {"another type is another file", {{"a/b", "pdf"}, {"a_b", "txt"}}, {"a/b", "a_b", ""},
       {"a_b.pdf", "a_b.txt"}, {"0", "1"}},
      {"a number already taken",
       {{"a_b_2", "pdf"}, {"a/b", "pdf"}, {"a_b", "pdf"}},
       {"a_b_2", "a/b", "a_b"},
       {"a_b_2.pdf", "a_b.pdf", "a_b_3.pdf"},
       {"0", "1", "2"}},
      // The number must not make it one of the service's own files.
      {"numbered into a name of ours", {{"error", "txt"}}, {"error", "error", "@NINGUNO"},
       {"error.txt", "adjunto_error_2.txt"}, {"0", "0"}},
      {"prefixed into a name taken",
       {{"adjunto_envio", "txt"}, {"envio", "txt"}},
       {"adjunto_envio", "envio", "@NINGUNO"},
       {"adjunto_envio.txt", "envio_2.txt"},
       {"0", "1"}},
  };
  // One body record serves every case. Only the attachments change.
  Exec("insert into xm_cuerpo (identi, web, empresa, nombre, TEXTO1, TEXTO1_SIZE) values "
       "(8, 'W1', 'E1', 'C1', 'uno', 3)");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    // The table and directory are emptied for each case, so no earlier file takes a name.
    Exec("delete from xm_adjunto");
    std::filesystem::remove_all(Temp());
    std::filesystem::create_directories(Temp());
    for (size_t i = 0; i < c.guardados.size(); ++i) {
      Exec("insert into xm_adjunto (web, empresa, nombre, IMAGEN_TIPO, IMAGEN) values ('W1', "
           "'E1', " + Q(c.guardados[i].nombre) + ", " + Q(c.guardados[i].tipo) + ", " +
           Q(std::to_string(i)) + ")");
    }
    // Traced for "three made alike": "a\x01b.pdf" becomes "a_b.pdf", which is free. Then "a_b.pdf"
    // is taken, so it gets "_2". Then "a/b" finds both taken and gets "a_b_3.pdf". In "numbered
    // into a name of ours", the second "error" becomes "error_2.txt", one of the service's own
    // names, so it is prefixed to "adjunto_error_2.txt".
    Adjuntos adj = c.pedidos;
    AdjuntosEscritos escritos;
    EXPECT_EQ(cargar_tmp("W1", "E1", "8", RegistroFallo::Logmail("70"), adj, &escritos), 0);
    std::vector<std::string> rutas, contenidos;
    // Only the slots this call wrote are collected, in slot order.
    for (int j = 0; j < kMaxAdjuntos; ++j) {
      if (!escritos[j]) continue;
      rutas.push_back(adj[j]);
      contenidos.push_back(Lee(adj[j]));
    }
    std::vector<std::string> esperadas;
    for (const std::string& f : c.ficheros) esperadas.push_back(Temp(f));
    EXPECT_EQ(rutas, esperadas);
    EXPECT_EQ(contenidos, c.contenidos);
  }
}

TEST_F(ExtraccionTest, SustituyeCamposEditsEachLineOnItsOwn) {
  // Entry 1 has an empty value, so its tag simply disappears.
  campos_adicionales[0] = {"NOMBRE", "Ana"};
  campos_adicionales[1] = {"VACIO", ""};
  struct Caso {
    const char* nombre;
    std::string entrada;
    int ultimo;
    const char* smtp_web;
    std::string salida;  // empty: fichero unchanged
  } casos[] = {
      {"tag twice, first only", "#NOMBRE# y #NOMBRE#\n", 0, "", "Ana y #NOMBRE#\n"},
      {"empty value removes the tag", "a#VACIO#b", 1, "", "ab"},
      {"two images, two entries", "<img src=\"../a\"><img src=\"../b\">\n", 1, "w.es",
       "<img src=\"http://w.es/web/a\"><img src=\"http://w.es/web/b\">\n"},
      {"one entry, one image", "<img src=\"../a\"><img src=\"../b\">\n", 0, "w.es",
       "<img src=\"http://w.es/web/a\"><img src=\"../b\">\n"},
      {"no entries: a plain copy", "#NOMBRE# <img src=\"../a\">", -1, "w.es", ""},
      {"no SMTP_WEB: images stay", "<img src=\"../a\">\n", 0, "", ""},
      {"last line without line feed kept", "x\n#NOMBRE#", 0, "", "x\nAna"},
      {"a long line edited in pieces",
       std::string(998, 'x') + "#NOMBRE#" + std::string(10, 'y') + "#NOMBRE#\n", 0, "",
       std::string(998, 'x') + "#NOMBRE#" + std::string(10, 'y') + "Ana\n"},
  };
  // The long case puts the first #NOMBRE# across the 999-byte piece boundary (bytes 998 to 1005),
  // so only the second one is replaced. In the image cases, the image rewrite runs once per entry,
  // so ultimo 1 rewrites two images and ultimo 0 rewrites one.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    mail_vars_.Set("SMTP_WEB", c.smtp_web);
    std::string entrada = Temp("cuerpo_4120_1.htm");
    platform::WriteTestFile(entrada, c.entrada);
    std::string fichero = entrada;
    EXPECT_EQ(sustituye_campos(fichero, RegistroFallo::Logmail("70"), c.ultimo), 0);
    // With nothing replaced, fichero stays the input, but cuerpo_4120_0.htm is still written as a
    // plain copy.
    if (c.salida.empty()) {
      EXPECT_EQ(fichero, entrada);
      EXPECT_EQ(Lee(Temp("cuerpo_4120_0.htm")), c.entrada);
    } else {
      EXPECT_EQ(fichero, Temp("cuerpo_4120_0.htm"));
      EXPECT_EQ(Lee(fichero), c.salida);
    }
  }
  // A missing input returns 1, and the path is recorded in row 70.
  std::string ausente = Temp("no_existe.htm");
  EXPECT_EQ(sustituye_campos(ausente, RegistroFallo::Logmail("70"), 0), 1);
  EXPECT_EQ(Situacion(), "Error. Imposible abrir: " + Temp("no_existe.htm"));
}

TEST_F(ExtraccionTest, FailuresGoWhereTheCallerSays) {
  Exec("insert into xm_maillog (identi, situacion, estado) values (71, '', 'Pendiente')");
  // The quote in the file name has to reach the recorded text intact.
  std::string ausente = Temp("no'existe.htm");
  // Maillog("71") sets both situacion and estado. A non-numeric Logmail id changes no row, and an
  // empty RegistroFallo records nowhere.
  for (const RegistroFallo& r : {RegistroFallo::Maillog("71"), RegistroFallo::Logmail("7 or 1=1"),
                                 RegistroFallo{}}) {
    std::string f = ausente;
    EXPECT_EQ(sustituye_campos(f, r, 0), 1);
  }
  // Row 71 is the only xm_maillog row and the only one changed.
  EXPECT_THAT(Filas("select identi, situacion, estado from xm_maillog"),
              ElementsAre("71|Error. Imposible abrir: " + ausente + "|ERROR"));
  // Logmail row 70 still holds its starting value.
  EXPECT_EQ(Situacion(), "En prorceso");
}

// Per the cases: a campaign replaces only the first occurrence and matches case-sensitively; a
// single mail matches case-insensitively and accepts a name already written as "#NAME#"; a value
// that holds a later tag is replaced by that later value.
TEST_F(ExtraccionTest, SubjectTags) {
  struct Caso {
    std::vector<Campo> campos;
    const char* asunto;
    Etiqueta etiqueta;
    const char* resultado;
  } casos[] = {
      {{{"NOMBRE", "Ana"}}, "Hola #NOMBRE#, #NOMBRE#", Etiqueta::kCampana, "Hola Ana, #NOMBRE#"},
      {{{"NOMBRE", "Maximiliano Alejandro"}}, "#NOMBRE#xyz", Etiqueta::kCampana,
       "Maximiliano Alejandroxyz"},
      {{{"A", "#B#"}, {"B", "bb"}}, "#A#", Etiqueta::kCampana, "bb"},
      {{{"NOMBRE", "Ana"}}, "Hola #nombre#", Etiqueta::kCampana, "Hola #nombre#"},
      {{{"NOMBRE", "Ana"}}, "Hola #nombre#", Etiqueta::kMail, "Hola Ana"},
      {{{"#NOMBRE#", "Ana"}}, "Hola #NOMBRE#", Etiqueta::kMail, "Hola Ana"},
      {{{"", "x"}}, "a##b", Etiqueta::kMail, "axb"},
  };
  for (const Caso& c : casos) {
    // Only the first campos.size() entries are overwritten. ultimo, set to size minus one, keeps
    // the entries left from earlier cases out of the substitution.
    for (size_t k = 0; k < c.campos.size(); ++k) campos_adicionales[k] = c.campos[k];
    std::string asunto = c.asunto;
    sustituye_asunto(asunto, static_cast<int>(c.campos.size()) - 1, c.etiqueta);
    EXPECT_EQ(asunto, c.resultado) << c.asunto;
  }
}

}  // namespace
}  // namespace qel::mail
