#include "frame/entorno.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::frame {
namespace {

using platform::ScopedVars;
using platform::TempDir;
using platform::WriteTestFile;

class EntornoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Install();
    settings() = {};
    settings().base = dir_.path();
  }
  void TearDown() override { settings() = {}; }

  TempDir dir_;
  platform::FakeEnv fake_;
};

TEST_F(EntornoTest, FicheroConTodosLosCasos) {
  ScopedVars vars({"SERVIDOR", "QA_QUOTED", "QA_EMPTYQ", "QA_LEAD", "QA_SHORT", "QA_COMM",
                   "QA_DOLL", "QA_TWICE", "QA_CRLF", "QA_TAB", "QA_ONEQ", "QA_LONG", "QA_NUL",
                   "QA_LAST", " QA_LB", "QA_OPENQ", "QA_NUL2", "QA_TAIL",
                   "\xff\xfe\x80 binari", "QA_CASO", "qa_caso"});
  vars.Set("QA_EMPTYQ", "keep");
  vars.Set("QA_ONEQ", "keep");
  vars.Set("QA_CASO", "heredado");
  std::string largo = "QA_LONG   " + std::string(495, 'v') + "QA_TAIL   x";
  std::string fichero =
      "SERVIDOR  SRV01\n"
      "QA_QUOTED \"SRV 01\"\n"
      "QA_EMPTYQ \"\"\n"
      "QA_LEAD    x\n"
      "QA_SHORT=1\n"
      "#QA_COMM  x\n"
      "$QA_DOLL  x\n"
      "\n"
      "QA_TWICE  first\n"
      "QA_TWICE  second\n"
      "QA_CRLF   v1  \r\n"
      "QA_TAB    v\t\n"
      "QA_ONEQ   \"\n"
      "QA_OPENQ  \"abc\n" +
      largo + "\n" +
      std::string("QA_NUL    a\0b\n", 14) +
      std::string("QA_NUL2\0   x\n", 13) +
      "\xff\xfe\x80 binario\n"
      " QA_LB    v\n"
      "qa_caso   del fichero\n"
      "QA_LAST   end";  // no line end
  WriteTestFile(dir_ / "basico/entorno.ini", fichero);

  cargar_entorno();

  struct {
    const char* nombre;
    const char* esperado;
  } casos[] = {
      {"SERVIDOR", "SRV01"},  {"servidor", "SRV01"},   // names match in any case
      {"QA_QUOTED", "SRV 01"}, {"QA_EMPTYQ", "keep"},   // "" assigns nothing
      {"QA_LEAD", " x"},       {"QA_SHORT", ""},        // shorter than 11: nothing
      {"QA_COMM", ""},         {"QA_DOLL", ""},
      {"QA_TWICE", "second"},  {"QA_CRLF", "v1"},
      {"QA_TAB", "v\t"},       {"QA_ONEQ", "keep"},     // a lone quote is empty
      {"QA_OPENQ", "ab"},      {"QA_LONG", ""},         // over-long line dropped whole
      {"QA_TAIL", ""},         {"QA_NUL", ""},          // NUL inside: refused
      {"QA_NUL2", ""},         {" QA_LB", "v"},         // leading blanks belong to the name
      {"QA_LAST", "end"},
      {"QA_CASO", "del fichero"},  // the inherited variable, in any case, is replaced
  };
  for (const auto& c : casos) {
    EXPECT_EQ(lee_entorno(c.nombre), c.esperado) << c.nombre;
  }
  EXPECT_NE(fake_.out().find("con mas de 500 caracteres"), std::string::npos) << fake_.out();
}

TEST_F(EntornoTest, TrazaYFicheroAusente) {
  ScopedVars vars({"QA_TRAZA"});
  settings().sentorno = "otro.ini";
  std::string ruta = dir_ / "basico/otro.ini";
  const std::string ausente =
      "No se puede leer el fichero de entorno " + ruta + ": No such file or directory\n";
  cargar_entorno();  // missing: one line says so, nothing changes
  EXPECT_EQ(fake_.out(), ausente);

  settings().nivel_traza = 2;
  fake_.ClearOutput();
  cargar_entorno();
  EXPECT_EQ(fake_.out(), "Intenta carga: " + ruta + "\n" + ausente);

  WriteTestFile(ruta, "QA_TRAZA  1\n");
  fake_.ClearOutput();
  cargar_entorno();
  EXPECT_EQ(fake_.out(), "Intenta carga: " + ruta + "\nabierto: " + ruta +
                             "\n  asigna: QA_TRAZA=1\n");
}

// Whatever keeps the file from being read is named, and start-up goes on.
TEST_F(EntornoTest, FicheroQueNoSePuedeLeer) {
  struct {
    const char* base;     // below the test directory
    const char* sentorno;
    const char* motivo;
    bool solo_sin_root;   // root reads whatever the mode says
  } casos[] = {
      {"a", "entorno.ini", "No such file or directory", false},
      {"b", "falta/entorno.ini", "No such file or directory", false},
      {"c", "entorno.ini", "Not a directory", false},  // basico is a file
      {"d", "entorno.ini", "Permission denied", true},
  };
  WriteTestFile(dir_ / "c/basico", "");
  WriteTestFile(dir_ / "d/basico/entorno.ini", "QA_NO     leido\n");
  ::chmod((dir_ / "d/basico/entorno.ini").c_str(), 0);
  ScopedVars vars({"QA_NO"});
  for (const auto& c : casos) {
    SCOPED_TRACE(c.base);
    if (c.solo_sin_root && ::geteuid() == 0) continue;
    fake_.ClearOutput();
    settings().base = dir_ / c.base;
    settings().sentorno = c.sentorno;
    cargar_entorno();
    EXPECT_EQ(fake_.out(), "No se puede leer el fichero de entorno " +
                               (dir_ / c.base) + "/basico/" + c.sentorno + ": " + c.motivo +
                               "\n");
  }
  EXPECT_EQ(lee_entorno("QA_NO"), "");
}

// Only a regular file is read: /dev/zero never ends and a FIFO may never be
// written to. Either is reported, and start-up goes on without it.
// Passwords never show in the trace, whatever the case of their names.
TEST_F(EntornoTest, TrazaSinClaves) {
  ScopedVars vars({"PASSWD", "PASSWDE", "SMTP_CLAVE", "passwd", "USERBD"});
  settings().nivel_traza = 2;
  WriteTestFile(dir_ / "basico/entorno.ini",
                "PASSWD    secreto1\n"
                "PASSWDE   5e4f\n"
                "Smtp_Clave\"secreto 3\"\n"
                "USERBD    qeldis\n");
  cargar_entorno();
  EXPECT_EQ(lee_entorno("SMTP_CLAVE"), "secreto 3");
  const std::string& out = fake_.out();
  EXPECT_NE(out.find("  asigna: PASSWD=********\n  asigna: PASSWDE=********\n"
                     "  asigna: Smtp_Clave=********\n  asigna: USERBD=qeldis\n"),
            std::string::npos)
      << out;
  for (const char* secreto : {"secreto", "5e4f"}) EXPECT_EQ(out.find(secreto), std::string::npos);
}

TEST_F(EntornoTest, SoloUnFicheroRegular) {
  std::string basico = dir_ / "basico";
  platform::MakeTestDir(basico + "/directorio.ini");
  ASSERT_EQ(::mkfifo((basico + "/fifo.ini").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", basico + "/cero.ini");
  for (const char* nombre : {"directorio.ini", "fifo.ini", "cero.ini"}) {
    SCOPED_TRACE(nombre);
    fake_.ClearOutput();
    settings().sentorno = nombre;
    cargar_entorno();
    EXPECT_EQ(fake_.out(), "entorno: " + basico + "/" + nombre +
                               " no es un fichero regular, no se carga\n");
  }
}

// Line by line: a byte-order mark in front of the first name is skipped; a
// line of any length is reported and the next one still loads, while
// blanks after a line of 500 characters do not make it too long.
TEST_F(EntornoTest, MarcaDeOrdenYLineasLargas) {
  ScopedVars vars({"QA_BOM", "QA_TRAS", "QA_BLANCOS", "QA_ENORME"});
  std::string valor(490, 'v');
  WriteTestFile(dir_ / "basico/entorno.ini",
                "\xEF\xBB\xBFQA_BOM    primera\n"
                "QA_ENORME " + std::string(1 << 20, 'x') + "\n"
                "QA_BLANCOS" + valor + std::string(1000, ' ') + "\n"
                "\xEF\xBB\xBFQA_TRAS   x\n"
                "QA_TRAS   despues\n");
  cargar_entorno();
  EXPECT_EQ(lee_entorno("QA_BOM"), "primera");
  EXPECT_EQ(lee_entorno("QA_ENORME"), "");
  EXPECT_EQ(lee_entorno("QA_BLANCOS"), valor);
  EXPECT_EQ(lee_entorno("QA_TRAS"), "despues");
  EXPECT_EQ(fake_.out(), "entorno: linea 2 de " + (dir_ / "basico/entorno.ini") +
                             " con mas de 500 caracteres, no se carga\n");
}

TEST(LeeEntorno, VariableSinDefinirEsTextoVacio) {
  ScopedVars vars({"QA_NUNCA"});
  vars.Set("QA_NUNCA", std::nullopt);
  EXPECT_EQ(lee_entorno("QA_NUNCA"), "");
}

TEST(TablasOem, Utf8EsLaIdentidad) {
  carga_tablas_oem("UTF-8", "UTF-8");
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(tabla_char_oem[i], i);
    EXPECT_EQ(tabla_oem_char[i], i);
  }
}

TEST(TablasOem, ParDeUnByte) {
  carga_tablas_oem("CP1252", "CP850");
  struct {
    int ansi;
    int oem;  // where tabla_char_oem sends it
  } casos[] = {
      {0xE9, 0x82},  // e acute
      {0xC7, 0x80},  // C cedilla
      {0xF1, 0xA4},  // n tilde
      {0x41, 0x41},  // ASCII stays
      {0x80, 0x80},  // euro: no CP850 character, keeps its identity entry
      {0x81, 0x81},  // undefined in CP1252
      {0xFF, 0xFF},  // 255 always itself
  };
  for (const auto& c : casos) {
    EXPECT_EQ(tabla_char_oem[c.ansi], c.oem) << std::hex << c.ansi;
    if (c.ansi != c.oem) {
      EXPECT_EQ(tabla_oem_char[c.oem], c.ansi) << std::hex << c.oem;
    }
  }
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(tabla_char_oem[i], i);
    EXPECT_EQ(tabla_oem_char[i], i);
  }
  carga_tablas_oem();  // leave the production tables behind
}

}  // namespace
}  // namespace qel::frame
