/*
 * Drives the service's start-up, arranque, end to end against a fake platform environment, with
 * each service loop replaced by a stub that appends its name to g_ruta. SetUp installs the fake,
 * fixes its clock, registers the stubs and unsets the variables start-up reads. corre builds argv,
 * runs arranque and turns a thrown ExitRequested into a Resultado. Each test then checks the
 * console output, the route the stubs recorded, the shared settings() and the environment left
 * behind. TearDown unregisters the services and resets settings(), so stubs and values from one
 * test do not reach the next.
 */
#include "frame/arranque.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "frame/entorno.h"
#include "frame/lanza.h"
#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::frame {
namespace {

using platform::ExitRequested;
using platform::ReadTestFile;
using platform::WriteTestFile;

// What the registered stand-ins of the loops did.
std::string g_ruta;
// Optional hook the pdftk stub calls after recording itself, so a test can act from inside a
// running loop; SetUp resets it to null.
void (*g_en_pdftk)() = nullptr;

// Besides recording itself, this stub sets sesion_abierta in the shared settings; the expected
// routes show it running before the mail and plani stubs but never before pdftk.
void conecta() {
  g_ruta += "conecta ";
  settings().sesion_abierta = true;
}
void plani() { g_ruta += "plani "; }
void mail() { g_ruta += "mail "; }
void pdftk() {
  g_ruta += "pdftk ";
  if (g_en_pdftk) g_en_pdftk();
}

// Outcome of one run: estado holds arranque's return value or the Exit status, and -1 is only its
// value before either is known.
struct Resultado {
  int estado = -1;
  bool termina = false;  // ended through Exit rather than by returning
};

class ArranqueTest : public ::testing::Test {
 protected:
  // The fixed clock makes the RunId reproducible, and registering the stubs means no real loop
  // runs in any test.
  void SetUp() override {
    fake_.Install();
    fake_.SetTime({2026, 3, 5, 7, 8, 9});
    g_ruta.clear();
    g_en_pdftk = nullptr;
    Servicios s;
    s.conecta = conecta;
    s.plani = plani;
    s.mail = mail;
    s.pdftk = pdftk;
    registra_servicios(s);
    // Unsets everything start-up reads, so the host's own values cannot change the trace level,
    // the temporary directory or the date format.
    for (const char* v : {"TEST", "TEMP", "TMP", "FFECHA", "NOMBREBD", "NOLOG", "DIASLOG"}) {
      vars_.Set(v, std::nullopt);
    }
    // A site as it should be: its environment file is there.
    WriteTestFile(dir_ / "basico/entorno.ini", "");
  }
  // Registering an empty Servicios and resetting settings() clears the stubs and values this test
  // left in shared state.
  void TearDown() override {
    registra_servicios({});
    settings() = {};
  }

  // Puts the program name in front as argv[0] and ends argv with a null pointer, as main would
  // receive it; argv points into args, so args must outlive the call.
  Resultado corre(std::vector<std::string> args) {
    args.insert(args.begin(), "qelpdftk");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Resultado r;
    try {
      r.estado = arranque(static_cast<int>(args.size()), argv.data());
    } catch (const ExitRequested& e) {
      r.estado = e.status;
      r.termina = true;
    }
    return r;
  }
  // The usual mandatory parameters, with the base in the temporary directory.
  std::vector<std::string> con_base(std::vector<std::string> mas) {
    // For a temporary directory /tmp/x this gives BASE/tmp/x, HINI0800 and HFIN2000, followed by
    // the extra parameters.
    std::vector<std::string> v = {"BASE" + dir_.path(), "HINI0800", "HFIN2000"};
    v.insert(v.end(), mas.begin(), mas.end());
    return v;
  }

  platform::TempDir dir_;
  platform::FakeEnv fake_;
  platform::ScopedVars vars_{{"BASE", "BASE_QELDIS", "PATH", "QA_FICH"}};
};

const std::string kBannerLinea = std::string(kBanner) + "\n\n";

const std::string kUsoCompleto =
    kBannerLinea +
    "qelpdftk. Adaptar seguridad pdf\n\n"
    "qelpdftk parametros. \n"
    "       BASEx:        Indicar la base de trabajo. Por defecto, p:\n"
    "       HINIhhmm      Hora inicio servicio.\n"
    "       HFINhhmm      Hora final servicio.\n"
    "       ENTOfichero   Fichero de entorno en BASE/basico. Por defecto, entorno.ini.\n"
    "       NOMBREBDx     Nombre de la base de datos. Sustituye al del entorno.\n"
    "       QELPLANI      Servicio. Planificacion de procesos.\n"
    "       QELMAIL       Servicio. Envio masivo mail.\n"
    "       PDFTK         Servicio. Ejecucion masiva pdftk.\n"
    "       NOMTO         Servicio. No hace mantenimiento.\n\n"
    "El mtobd se hace en hfin.\n"
    "qelpdftk --help: esta ayuda. qelpdftk --version: la version.\n";

// With no parameters at all, the full usage text prints and start-up ends through Exit with status
// 1.
TEST_F(ArranqueTest, UsoCompletoSinParametros) {
  Resultado r = corre({});
  EXPECT_TRUE(r.termina);
  EXPECT_EQ(r.estado, 1);
  EXPECT_EQ(fake_.out(), kUsoCompleto);
}

// Help and version are asked for: status 0, whatever else the command line
// holds, and no parameter is applied nor any loop started.
TEST_F(ArranqueTest, AyudaYVersion) {
  // --version prints only the banner line. The cases show that help and version beat any other
  // parameter, even an invalid one, and that the first of the two listed decides which text
  // prints.
  const std::string version = std::string(kBanner) + "\n";
  struct {
    std::vector<std::string> args;
    std::string salida;
  } casos[] = {
      {{"--help"}, kUsoCompleto},
      {{"-h"}, kUsoCompleto},
      {{"--version"}, version},
      {{"BASE" + dir_.path(), "HINI0800", "HFIN2000", "PDFTK", "--version"}, version},
      {{"PDFTK", "--help", "--version"}, kUsoCompleto},
      {{"--version", "X"}, version},
  };
  for (const auto& c : casos) {
    fake_.ClearOutput();
    g_ruta.clear();
    // Settings are reset for each case, so the check that base stays empty proves that this run
    // applied nothing.
    settings() = {};
    Resultado r = corre(c.args);
    std::string tag = ::testing::PrintToString(c.args);
    EXPECT_FALSE(r.termina) << tag;
    EXPECT_EQ(r.estado, 0) << tag;
    EXPECT_EQ(fake_.out(), c.salida) << tag;
    EXPECT_EQ(g_ruta, "") << tag;
    EXPECT_EQ(settings().base, "") << tag;
  }
}

// Bad parameters end through Exit with status 1 and no loop runs. A malformed hour or an unknown
// word gets its own error line, while a missing BASE, HINI or HFIN prints the short usage.
TEST_F(ArranqueTest, ErroresDeParametros) {
  const std::string corto = kBannerLinea +
                            "qelpdftk. Adaptar seguridad pdf\n\n"
                            "qelpdftk obligatorios parametros. \n"
                            "       BASEx:        Indicar la base de trabajo. Por defecto, p:\n"
                            "       HINIhhmm      Hora inicio servicio.\n"
                            "       HFINhhmm      Hora final servicio.\n\n";
  struct {
    std::vector<std::string> args;
    std::string salida_termina_en;
  } casos[] = {
      {{"HINI800", "HFIN2000", "BASE/x", "PDFTK"}, "Error. Formato HINIhhmm incorrecto.\n\n"},
      {{"BASE/x", "HINI0800", "HFIN20001", "PDFTK"}, "Error. Formato HFINhhmm incorrecto.\n\n"},
      {{"BASE/x", "NOMBRE"}, "Parametro incorrecto. (NOMBRE) \n\n"},
      {{"HORA0800"}, "Parametro incorrecto. (HORA0800) \n\n"},
      {{"x", "PDFTK"}, "Parametro incorrecto. (X) \n\n"},
      {{""}, "Parametro incorrecto. () \n\n"},
      {{"HINI0800", "HFIN2000", "PDFTK"}, corto},
      {{"BASE/x", "HFIN2000"}, corto},
      {{"BASE/x", "HINI0800", "PDFTK"}, corto},
  };
  for (const auto& c : casos) {
    fake_.ClearOutput();
    g_ruta.clear();
    Resultado r = corre(c.args);
    std::string tag = ::testing::PrintToString(c.args);
    EXPECT_TRUE(r.termina) << tag;
    EXPECT_EQ(r.estado, 1) << tag;
    EXPECT_TRUE(fake_.out().ends_with(c.salida_termina_en)) << tag << "\n" << fake_.out();
    EXPECT_EQ(g_ruta, "") << tag;
  }
}

// Parameters are matched by prefix and in any case, as pdftk, PDFTK2, QELMAILS and NOMTOX show.
// Only one mode's route runs even when two are given, and conecta comes before mail and plani but
// not before pdftk.
TEST_F(ArranqueTest, ParametrosAceptadosYDespacho) {
  struct {
    std::vector<std::string> mas;
    std::string ruta;
    std::string salida;  // what the parameters print after the three common ones
    bool mtobd;
  } casos[] = {
      {{"pdftk"}, "pdftk ", "Detecta. pdftk (Ejecucion masiva pdftk).\n", true},
      {{"PDFTK2", "NOMTOX"}, "pdftk ",
       "Detecta. pdftk (Ejecucion masiva pdftk).\nDetecta. MTOBD - Mantenimiento bd no.\n", false},
      {{"QELMAILS"}, "conecta mail ", "Detecta. IQELMAIL - Envio masivo de mail.\n", true},
      {{"QELMAIL", "QELPLANI"}, "conecta plani ",
       "Detecta. IQELMAIL - Envio masivo de mail.\n"
       "Detecta. IQELPLANI - Planificador de procesos.\n", true},
      {{"PDFTK", "QELMAIL"}, "conecta mail ",
       "Detecta. pdftk (Ejecucion masiva pdftk).\n"
       "Detecta. IQELMAIL - Envio masivo de mail.\n", true},
      {{}, "", "", true},
  };
  for (const auto& c : casos) {
    fake_.ClearOutput();
    g_ruta.clear();
    Resultado r = corre(con_base(c.mas));
    std::string tag = ::testing::PrintToString(c.mas);
    EXPECT_EQ(g_ruta, c.ruta) << tag;
    EXPECT_EQ(r.estado, 1) << tag;
    EXPECT_EQ(r.termina, !c.ruta.empty()) << tag;  // without a mode start-up returns
    EXPECT_EQ(fake_.out(), "Detecta. shini=(0800)\nDetecta. shfin=(2000)\n" + c.salida) << tag;
    // NOMTO, even with a suffix, turns mtobd off; every other case leaves it on.
    EXPECT_EQ(settings().mtobd, c.mtobd) << tag;
  }
}

// Lowercase prefixes are accepted and the base path keeps its case. HINI0745, given after
// hini0730, replaces it; hini and hfin hold the hhmm digits as numbers, so 0745 becomes 745.
TEST_F(ArranqueTest, ValoresDeLosAjustes) {
  corre({"hini0730", "hfin2000", "base" + dir_.path() + "/Srv", "NOMBREBDMiBase", "ENTOmi.ini",
         "HINI0745"});
  const ServiceSettings& s = settings();
  EXPECT_EQ(s.shini, "0745");  // a later parameter wins
  EXPECT_EQ(s.hini, 745);
  EXPECT_EQ(s.hfin, 2000);
  EXPECT_EQ(s.base, dir_.path() + "/Srv");  // case kept
  EXPECT_EQ(s.nombrebd, "MiBase");
  EXPECT_EQ(s.sentorno, "mi.ini");
  // pid and RunId come from the fake environment; the expected RunId joins the time fixed in SetUp
  // with that pid.
  EXPECT_EQ(s.pid, 4120u);
  EXPECT_EQ(s.RunId, "20260305_070809_4120");
  // With FFECHA unset and an empty environment file, the date format is AAAAMMDD.
  EXPECT_EQ(s.formato_fecha, "AAAAMMDD");
  EXPECT_NE(fake_.out().find("Detecta. Nombrebd (MiBase)\nDetecta. sentorno=(mi.ini)\n"),
            std::string::npos)
      << fake_.out();
}

// TEST sets the trace level, and a non-numeric value counts as 0; traced lines print only at level
// 2. TEMP wins over TMP unless it is empty. A date format other than AAAAMMDD is announced at the
// end of the output.
TEST_F(ArranqueTest, VariablesDeEntornoLeidas) {
  struct {
    const char* test;
    const char* temp;
    const char* tmp;
    const char* ffecha;
    int nivel;
    std::string stemp;
    bool trazado;
    bool linea_formato;
  } casos[] = {
      {nullptr, nullptr, nullptr, nullptr, 0, "", false, false},
      {"abc", "", "/t2", "AAAAMMDD", 0, "/t2", false, false},
      {"2", "/t1", "/t2", "DDMMAAAA", 2, "/t1", true, true},
      {"1", nullptr, nullptr, "", 1, "", false, false},
  };
  for (const auto& c : casos) {
    auto pon = [&](const char* n, const char* v) {
      vars_.Set(n, v ? std::optional<std::string>(v) : std::nullopt);
    };
    pon("TEST", c.test);
    pon("TEMP", c.temp);
    pon("TMP", c.tmp);
    pon("FFECHA", c.ffecha);
    fake_.ClearOutput();
    // No mode is given, so start-up returns after reading the environment, and stemp stays empty
    // when neither TEMP nor TMP is set.
    corre(con_base({}));
    std::string tag = std::string("TEST=") + (c.test ? c.test : "-");
    EXPECT_EQ(settings().nivel_traza, c.nivel) << tag;
    EXPECT_EQ(settings().stemp, c.stemp) << tag;
    const std::string& out = fake_.out();
    EXPECT_EQ(out.starts_with("Va a cargar_entorno\n"), c.trazado) << tag << out;
    EXPECT_EQ(out.find("Pone: BASE=" + dir_.path() + "\n") != std::string::npos, c.trazado)
        << tag;
    EXPECT_EQ(out.find("Entorno: (entorno.ini)\n") != std::string::npos, c.trazado) << tag;
    EXPECT_EQ(out.ends_with("formato fecha: DDMMAAAA\n"), c.linea_formato) << tag << out;
  }
}

// FFECHA read from the environment file counts too, and it is announced at the end even without
// tracing.
TEST_F(ArranqueTest, FfechaDelFichero) {
  WriteTestFile(dir_ / "basico/entorno.ini", "FFECHA    DDMMAAAA\n");
  corre(con_base({}));
  EXPECT_EQ(settings().formato_fecha, "DDMMAAAA");
  EXPECT_TRUE(fake_.out().ends_with("formato fecha: DDMMAAAA\n"));
}

// Each BASE parameter puts its basico directory in front of PATH again, so /b/basico and /a/basico
// both remain, newest first, while BASE and BASE_QELDIS take the last base.
TEST_F(ArranqueTest, SegundaBaseAnteponeOtraVez) {
  vars_.Set("PATH", "/usr/bin");
  corre({"BASE/a", "BASE/b", "HINI0800", "HFIN2000"});
  EXPECT_EQ(lee_entorno("PATH"), "/b/basico:/a/basico:/usr/bin");
  EXPECT_EQ(lee_entorno("BASE"), "/b");
  EXPECT_EQ(lee_entorno("BASE_QELDIS"), "/b");
}

// What a job started by a loop sees of the environment start-up built.
TEST_F(ArranqueTest, EntornoQueVeUnTrabajo) {
  WriteTestFile(dir_ / "basico/entorno.ini",
                "NOMBREBD  DelFichero\n"
                "QA_FICH   \"con blanco\"\n");
  WriteTestFile(dir_ / "ver.bat",
                "printf '%s|%s|%s|%s|%s\\n' \"$BASE\" \"$BASE_QELDIS\" \"$PATH\" "
                "\"$QA_FICH\" \"$NOMBREBD\" > " + (dir_ / "visto.txt") + "\n");
  // Only a lambda with no captures converts to the plain function pointer g_en_pdftk, so the job
  // path lives in a static that the lambda can reach.
  static std::string job;
  job = dir_ / "ver.bat";
  g_en_pdftk = [] { lanza_system(job, "1"); };
  std::string path_antes = lee_entorno("PATH");
  // The job runs from inside the pdftk loop and writes what it inherited: the NOMBREBD parameter
  // overrides the file's value, and the quoted file value arrives without its quotes.
  corre(con_base({"PDFTK", "NOMBREBDDelParametro"}));
  EXPECT_EQ(ReadTestFile(dir_ / "visto.txt").value_or("<none>"),
            dir_.path() + "|" + dir_.path() + "|" + dir_.path() + "/basico:" + path_antes +
                "|con blanco|DelParametro\n");
}

// Every loop changes directory, so the paths start-up passes on are taken
// from the directory the service was started in.
TEST_F(ArranqueTest, RutasRelativasDesdeElDirectorioDeArranque) {
  platform::MakeTestDir(dir_ / "arranque");
  std::filesystem::current_path(dir_ / "arranque");  // dir_ restores it
  const std::string aqui = std::filesystem::current_path().string();
  WriteTestFile(aqui + "/base/basico/entorno.ini", "WWW_ROOT  ../www\n");
  vars_.Set("PATH", "/usr/bin");
  vars_.Set("WWW_ROOT", std::nullopt);
  vars_.Set("TEMP", "..");
  vars_.Set("TMP", "t");

  // BASEbase is relative. base, PATH, TEMP, TMP and the file's WWW_ROOT all come back joined to
  // the start-up directory, with .. kept rather than resolved.
  corre({"BASEbase", "HINI0800", "HFIN2000"});

  EXPECT_EQ(settings().base, aqui + "/base");
  EXPECT_EQ(lee_entorno("BASE"), aqui + "/base");
  EXPECT_EQ(lee_entorno("BASE_QELDIS"), aqui + "/base");
  EXPECT_EQ(lee_entorno("PATH"), aqui + "/base/basico:/usr/bin");
  EXPECT_EQ(settings().stemp, aqui + "/..");
  EXPECT_EQ(lee_entorno("TEMP"), aqui + "/..");
  EXPECT_EQ(lee_entorno("TMP"), aqui + "/t");
  EXPECT_EQ(lee_www_root(), aqui + "/../www");
}

// Without TEMP and TMP each mode has a temporary directory of its own under
// the base, closed to everybody but the service's user.
TEST_F(ArranqueTest, TemporalPrivadoPorModoSinTempNiTmp) {
  // The qelmail directory is made beforehand and opened to 0755, to show that start-up also
  // tightens an existing directory to 0700, not only the ones it creates.
  platform::MakeTestDir(dir_ / "qeldis/tmp/qelmail");
  ::chmod((dir_ / "qeldis/tmp/qelmail").c_str(), 0755);  // left open by hand
  // Mode names in any case map to lowercase directories under qeldis/tmp of the base.
  for (auto [modo, dir] : {std::pair{"PDFTK", "pdftk"}, std::pair{"qelplani", "qelplani"},
                           std::pair{"QELMAIL", "qelmail"}}) {
    SCOPED_TRACE(modo);
    Resultado r = corre(con_base({modo}));
    EXPECT_EQ(r.estado, 1);
    std::string esperado = dir_ / (std::string("qeldis/tmp/") + dir);
    EXPECT_EQ(settings().stemp, esperado);
    struct stat st;
    ASSERT_EQ(::stat(esperado.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  // TEMP (or TMP) set: that is the directory, and nothing is made.
  std::filesystem::remove_all(dir_ / "qeldis");
  // With TMP set, it becomes stemp and no qeldis tree is created.
  vars_.Set("TMP", dir_.path());
  corre(con_base({"PDFTK"}));
  EXPECT_EQ(settings().stemp, dir_.path());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "qeldis"));

  // A temporary directory that cannot be made ends start-up before any loop.
  vars_.Set("TMP", std::nullopt);
  // A plain file where qeldis should be makes the directory impossible to create; start-up prints
  // the reason and exits with status 1 before the pdftk stub runs.
  WriteTestFile(dir_ / "qeldis", "not a directory");
  fake_.ClearOutput();
  g_ruta.clear();
  Resultado r = corre(con_base({"PDFTK"}));
  EXPECT_TRUE(r.termina);
  EXPECT_EQ(r.estado, 1);
  EXPECT_EQ(g_ruta, "");
  EXPECT_TRUE(fake_.out().ends_with("No se puede usar el directorio temporal " +
                                    (dir_ / "qeldis/tmp/pdftk") + ": Not a directory\n"))
      << fake_.out();
}

// A missing environment file is named; start-up goes on to its mode.
TEST_F(ArranqueTest, FicheroDeEntornoAusenteSeDice) {
  Resultado r = corre(con_base({"ENTOotro.ini", "PDFTK"}));
  EXPECT_EQ(g_ruta, "pdftk ");
  EXPECT_EQ(r.estado, 1);
  EXPECT_NE(fake_.out().find("No se puede leer el fichero de entorno " +
                             (dir_ / "basico/otro.ini") + ": No such file or directory\n"),
            std::string::npos)
      << fake_.out();
}

// At each mode's start, before its loop: a warning when it runs as root
// and would run the web application's jobs, and the removal of its old
// files (the base's service logs, the error files of its own temporary
// directory, not another mode's).
TEST_F(ArranqueTest, AlArrancarCadaModo) {
  // The root warning is expected once on the console and in a service log under qeldis/log, and
  // only for PDFTK and QELPLANI when the effective uid is 0.
  const std::string aviso =
      "Aviso: el servicio corre como root: los trabajos de la aplicacion web se ejecutan como "
      "root\n";
  struct {
    const char* modo;
    const char* dir;  // its temporary directory under qeldis/tmp
    std::uint32_t uid;
    bool avisa;
  } casos[] = {
      {"PDFTK", "pdftk", 0, true},      {"QELPLANI", "qelplani", 0, true},
      {"QELMAIL", "qelmail", 0, false},  // runs no job of the application
      {"PDFTK", "pdftk", 1000, false},  {"QELPLANI", "qelplani", 33, false},
  };
  // Forty days in seconds. The seeded files are aged by this much so that start-up counts them as
  // old enough to remove.
  const long k40Dias = 40L * 24 * 60 * 60;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.modo) + " uid " + std::to_string(c.uid));
    std::filesystem::remove_all(dir_ / "qeldis");
    std::vector<std::string> viejos = {"qeldis/log/qelpdftk_20250101_080000_1.log"};
    for (const char* d : {"pdftk", "qelplani", "qelmail"}) {
      viejos.push_back(std::string("qeldis/tmp/") + d + "/error_1.txt");
    }
    for (const std::string& v : viejos) {
      WriteTestFile(dir_ / v, "x");
      platform::AgeTestFile(dir_ / v, k40Dias);
    }
    // The clock is moved to the real current time so that the aged files' times compare with the
    // time start-up reads.
    fake_.SetTime(platform::PosixEnv()->Now());
    fake_.set_effective_uid(c.uid);
    fake_.ClearOutput();
    g_ruta.clear();
    corre(con_base({c.modo}));
    EXPECT_FALSE(g_ruta.empty());
    const std::string& out = fake_.out();
    EXPECT_EQ(out.find(aviso) != std::string::npos, c.avisa) << out;
    EXPECT_EQ(out.find(aviso), out.rfind(aviso)) << out;  // once
    std::string log;
    for (const std::string& f : platform::PosixEnv()->ListMatching(dir_ / "qeldis/log", "*.log")) {
      log += ReadTestFile(dir_ / ("qeldis/log/" + f)).value_or("");
    }
    EXPECT_EQ(log.find(aviso) != std::string::npos, c.avisa) << log;
    // The old service log goes in every mode; of the error files, only the one in this mode's own
    // temporary directory is removed.
    EXPECT_FALSE(std::filesystem::exists(dir_ / viejos[0]));
    for (const char* d : {"pdftk", "qelplani", "qelmail"}) {
      EXPECT_EQ(std::filesystem::exists(dir_ / (std::string("qeldis/tmp/") + d + "/error_1.txt")),
                std::string(d) != c.dir)
          << d;
    }
  }
}

// With no services registered, each mode prints that it is not available in this version and exits
// with status 1.
TEST_F(ArranqueTest, ModoNoRegistradoNoDisponible) {
  registra_servicios({});
  struct {
    const char* modo;
    const char* linea;
  } casos[] = {
      {"PDFTK", "PDFTK: servicio no disponible en esta version del programa.\n"},
      {"QELMAIL", "QELMAIL: servicio no disponible en esta version del programa.\n"},
      {"QELPLANI", "QELPLANI: servicio no disponible en esta version del programa.\n"},
  };
  for (const auto& c : casos) {
    fake_.ClearOutput();
    Resultado r = corre(con_base({c.modo}));
    EXPECT_TRUE(r.termina) << c.modo;
    EXPECT_EQ(r.estado, 1) << c.modo;
    EXPECT_TRUE(fake_.out().ends_with(c.linea)) << fake_.out();
  }
}

}  // namespace
}  // namespace qel::frame
