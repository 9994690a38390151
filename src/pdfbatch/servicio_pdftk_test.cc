#include "pdfbatch/servicio_pdftk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "frame/settings.h"
#include "platform/fake_env.h"
#include "platform/testing.h"

namespace qel::pdfbatch {
namespace {

using platform::ExitRequested;
using platform::ReadTestFile;
using platform::WriteTestFile;

// Thrown from the pause hook to leave the endless loop.
struct Parada {};

// A fake whose jobs take `minutos_por_trabajo` of the fake clock. A loop
// that keeps running jobs (a marker that is never deleted) is stopped
// instead of hanging the test.
class RelojConTrabajos : public platform::FakeEnv {
 public:
  platform::LaunchOutcome LaunchJob(const std::string& p, bool w) override {
    if (++lanzados > 100) throw Parada{};
    inicios.push_back(hhmmss(Now()));
    auto r = FakeEnv::LaunchJob(p, w);
    Advance(minutos_por_trabajo * 60000L);
    return r;
  }
  // A file whose name ends with `no_borrable` cannot be deleted.
  int DeleteFile(const std::string& p) override {
    if (!no_borrable.empty() && p.ends_with(no_borrable)) return 1;
    return FakeEnv::DeleteFile(p);
  }
  static int hhmmss(const platform::LocalTime& t) {
    return t.hour * 10000 + t.minute * 100 + t.second;
  }
  long minutos_por_trabajo = 0;
  int lanzados = 0;
  std::vector<int> inicios;  // clock at each job's start, as hhmmss
  std::string no_borrable;
};

int g_mantenimientos = 0;
void mantenimiento_de_prueba() {
  ++g_mantenimientos;
  platform::env().SleepMs(kPausaMantenimiento);
}

class ServicioPdftkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.Install();
    frame::settings() = {};
    frame::settings().base = dir_ / "base";
    frame::settings().RunId = "prueba";
    platform::MakeTestDir(dir_ / "base/qeldis/log");
    vars_.Set("WWW_ROOT", www_);
    vars_.Set("TPDFTK", std::nullopt);
    vars_.Set("NOLOG", std::nullopt);
    g_mantenimientos = 0;
    registra_mantenimiento(mantenimiento_de_prueba);
  }
  void TearDown() override {
    registra_mantenimiento(nullptr);
    frame::settings() = {};
  }

  void ventana(const char* hini, const char* hfin, bool mtobd = true) {
    auto& s = frame::settings();
    s.shini = hini;
    s.shfin = hfin;
    s.hini = std::stoi(hini);
    s.hfin = std::stoi(hfin);
    s.mtobd = mtobd;
  }
  // A job that appends its name to ran.txt, and (unless `listo` is false)
  // its marker.
  void trabajo(const std::string& nombre, bool listo = true) {
    WriteTestFile(job_dir_ + "/" + nombre,
                  "echo " + nombre + " >> " + (dir_ / "ran.txt") + "\n");
    if (listo) WriteTestFile(job_dir_ + "/" + nombre + ".ya", "");
  }
  std::vector<std::string> ejecutados() {
    std::vector<std::string> v;
    std::string s = ReadTestFile(dir_ / "ran.txt").value_or("");
    for (size_t i = 0; i < s.size();) {
      size_t e = s.find('\n', i);
      v.push_back(s.substr(i, e - i));
      i = e + 1;
    }
    std::sort(v.begin(), v.end());
    return v;
  }
  // Runs the loop until the first pause of `parar_en` ms or the end of the
  // process; returns the exit status, or -1 when the pause stopped it.
  int corre(long parar_en = kPausaDefecto) {
    fake_.OnSleep([parar_en](long ms) {
      if (ms == parar_en) throw Parada{};
    });
    try {
      servicio_pdftk();
    } catch (const ExitRequested& e) {
      return e.status;
    } catch (const Parada&) {
      return -1;
    }
  }
  std::string registro() {
    return ReadTestFile(dir_ / "base/qeldis/log/qelpdftk_prueba.log").value_or("");
  }
  static int cuenta(const std::string& texto, const std::string& que) {
    int n = 0;
    for (size_t p = texto.find(que); p != std::string::npos; p = texto.find(que, p + 1)) ++n;
    return n;
  }

  platform::TempDir dir_;
  std::string www_ = dir_ / "www";
  std::string job_dir_ = www_ + "/tmp/pdftk";
  RelojConTrabajos fake_;
  platform::ScopedVars vars_{{"WWW_ROOT", "TPDFTK", "NOLOG"}};
};

TEST_F(ServicioPdftkTest, UnaPasadaEjecutaCadaTrabajoListoUnaVez) {
  ventana("0800", "2000", /*mtobd=*/false);
  trabajo("a.bat");
  trabajo("b.bat");
  trabajo("x[1].bat");         // wildcard-looking name: its marker must still go
  trabajo("falla.bat");        // fails (below): its marker goes all the same
  WriteTestFile(job_dir_ + "/falla.bat", "echo falla.bat >> " + (dir_ / "ran.txt") + "; exit 3\n");
  trabajo(".oculto.bat");      // hidden marker: never run
  trabajo("sin_marcador.bat", /*listo=*/false);
  WriteTestFile(job_dir_ + "/a.bat.ya.copia", "");            // goes with a.bat.ya
  WriteTestFile(job_dir_ + "/huerfano.bat.ya", "");           // no command file
  platform::MakeTestDir(job_dir_ + "/carpeta.bat.ya");        // not a job

  EXPECT_EQ(corre(), -1);

  EXPECT_EQ(ejecutados(),
            (std::vector<std::string>{"a.bat", "b.bat", "falla.bat", "x[1].bat"}));
  // One pass ran the jobs; the next found nothing and paused.
  EXPECT_EQ(fake_.sleeps(), std::vector<long>{kPausaDefecto});
  EXPECT_EQ(fake_.CurrentDir(), job_dir_);
  for (const char* ido : {"a.bat.ya", "a.bat.ya.copia", "b.bat.ya", "x[1].bat.ya",
                          "falla.bat.ya", "huerfano.bat.ya"}) {
    EXPECT_FALSE(ReadTestFile(job_dir_ + "/" + ido).has_value()) << ido;
  }
  EXPECT_TRUE(ReadTestFile(job_dir_ + "/.oculto.bat.ya").has_value());
  EXPECT_TRUE(ReadTestFile(job_dir_ + "/a.bat").has_value());  // command files stay

  const std::string& out = fake_.out();
  EXPECT_EQ(cuenta(out, "Encuentra1: ") + cuenta(out, "Encuentra2: "), 5) << out;
  EXPECT_LE(cuenta(out, "Encuentra1: "), 1);
  std::string a = job_dir_ + "/a.bat";
  EXPECT_NE(out.find("inicio ejecuta: " + a + "\nfinal ejecuta: " + a + "\n"),
            std::string::npos) << out;
  std::string h = job_dir_ + "/huerfano.bat";
  EXPECT_NE(out.find("inicio ejecuta: " + h + "\nlanza_system -> Error Lanza:" + h +
                     "\nTrabajo " + h + " no se puede ejecutar: No such file or directory\n"
                     "final ejecuta: " + h + "\n"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("carpeta"), std::string::npos);

  // A job that fails, or cannot start, is named with its status in the
  // service log too; the others leave no such line.
  std::string f = job_dir_ + "/falla.bat";
  EXPECT_NE(out.find("inicio ejecuta: " + f + "\nTrabajo " + f + " termina con estado 3\n"
                     "final ejecuta: " + f + "\n"),
            std::string::npos) << out;
  std::string log = ReadTestFile(dir_ / "base/qeldis/log/qelpdftk_prueba.log").value_or("");
  EXPECT_EQ(cuenta(log, "Trabajo "), 2) << log;
  EXPECT_NE(log.find(" Trabajo " + f + " termina con estado 3\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Trabajo " + h + " no se puede ejecutar: No such file or directory\n"),
            std::string::npos) << log;
}

// One listing serves a pass, yet each job sees the directory as it is when
// its turn comes: a marker removed meanwhile (by another job, or by the
// application taking the job back) is not run, and files beginning with a
// marker's name that its job leaves go with the marker. The same without a
// directory watch.
TEST_F(ServicioPdftkTest, CadaTrabajoVeElDirectorioDeSuTurno) {
  for (bool vigilado : {true, false}) {
    SCOPED_TRACE(vigilado ? "watched" : "not watched");
    std::filesystem::remove_all(www_);
    std::remove((dir_ / "ran.txt").c_str());
    fake_ = RelojConTrabajos();
    fake_.Install();
    fake_.set_watch_unavailable(!vigilado);
    ventana("0800", "2000", false);
    std::string ran = dir_ / "ran.txt";
    // Whichever runs first takes the other back.
    WriteTestFile(job_dir_ + "/a.bat", "echo a >> " + ran + "; rm -f b.bat.ya\n");
    WriteTestFile(job_dir_ + "/b.bat", "echo b >> " + ran + "; rm -f a.bat.ya\n");
    // The pause keeps the job's files out of the clock tick of the last
    // change before it, which a coarse directory time could not tell apart.
    WriteTestFile(job_dir_ + "/c.bat",
                  "echo c >> " + ran + "; sleep 0.02; touch c.bat.ya.tmp c.bat.ya2 c.bat.yb\n");
    for (const char* m : {"a.bat.ya", "b.bat.ya", "c.bat.ya"}) WriteTestFile(job_dir_ + "/" + m, "");

    EXPECT_EQ(corre(), -1);

    std::vector<std::string> v = ejecutados();
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(std::count(v.begin(), v.end(), "c"), 1);
    EXPECT_EQ(fake_.sleeps(), std::vector<long>{kPausaDefecto});
    const std::string& out = fake_.out();
    EXPECT_EQ(cuenta(out, "inicio ejecuta: "), 2) << out;
    for (const char* ido : {"a.bat.ya", "b.bat.ya", "c.bat.ya", "c.bat.ya.tmp", "c.bat.ya2"}) {
      EXPECT_FALSE(ReadTestFile(job_dir_ + "/" + ido).has_value()) << ido;
    }
    EXPECT_TRUE(ReadTestFile(job_dir_ + "/c.bat.yb").has_value());
  }
}

// A marker that cannot be deleted (a read-only job directory): its job ran
// once; it is reported once and not run again while it stays, and it does
// not count as found, so the loop idles. Once it has gone, the same name is
// a new job.
TEST_F(ServicioPdftkTest, MarcadorQueNoSePuedeBorrar) {
  ventana("0800", "2000", false);
  fake_.no_borrable = "/a.bat.ya";
  trabajo("a.bat");
  trabajo("b.bat");
  int pausas = 0;
  fake_.OnSleep([&](long) {
    ++pausas;
    if (pausas == 2) std::remove((job_dir_ + "/a.bat.ya").c_str());
    if (pausas == 3) WriteTestFile(job_dir_ + "/a.bat.ya", "");
    if (pausas == 5) throw Parada{};
  });
  try {
    servicio_pdftk();
  } catch (const Parada&) {
  }
  EXPECT_EQ(ejecutados(), (std::vector<std::string>{"a.bat", "a.bat", "b.bat"}));
  EXPECT_EQ(fake_.lanzados, 3);
  EXPECT_EQ(fake_.sleeps(), std::vector<long>(5, kPausaDefecto));
  std::string linea = "No se puede borrar " + job_dir_ +
                      "/a.bat.ya: su trabajo no se ejecuta de nuevo mientras exista\n";
  EXPECT_EQ(cuenta(registro(), linea), 2) << registro();
  EXPECT_FALSE(ReadTestFile(job_dir_ + "/b.bat.ya").has_value());
}

// The job directory removed (and perhaps created again) while the loop
// idles: the next pass recreates it or enters it again, says so in the
// service log, watches it again, and the next job runs in it at once.
TEST_F(ServicioPdftkTest, DirectorioDeTrabajosQuitado) {
  namespace fs = std::filesystem;
  struct {
    const char* caso;
    void (*quita)(const std::string& dir);
    const char* linea;
  } casos[] = {
      {"removed", [](const std::string& d) { fs::remove_all(d); }, " no existe: creado de nuevo"},
      {"removed and created",
       [](const std::string& d) {
         fs::remove_all(d);
         fs::create_directory(d);
       },
       ""},
      {"moved away and created",
       [](const std::string& d) {
         fs::rename(d, d + ".viejo");
         fs::create_directory(d);
       },
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    fs::remove_all(www_);
    platform::MakeTestDir(job_dir_);
    fs::remove_all(dir_ / "base/qeldis/log");
    platform::MakeTestDir(dir_ / "base/qeldis/log");
    std::remove((dir_ / "ran.txt").c_str());
    fake_ = RelojConTrabajos();
    fake_.Install();
    ventana("0800", "2000", false);
    vars_.Set("TPDFTK", "10000");
    int pausas = 0;
    fake_.OnSleep([&](long) {
      ++pausas;
      if (pausas == 1) c.quita(job_dir_);
      if (pausas == 2) {
        WriteTestFile(job_dir_ + "/p.bat", "pwd -P >> " + (dir_ / "ran.txt") + "\n");
        WriteTestFile(job_dir_ + "/p.bat.ya", "");
      }
      if (pausas == 3) throw Parada{};
    });
    try {
      servicio_pdftk();
    } catch (const Parada&) {
    }
    EXPECT_EQ(ejecutados(), std::vector<std::string>{job_dir_});
    EXPECT_EQ(fake_.inicios, std::vector<int>{120000});
    std::string linea = *c.linea ? "Directorio de trabajos " + job_dir_ + c.linea
                                 : "Vuelve a entrar en " + job_dir_;
    EXPECT_EQ(cuenta(registro(), linea + "\n"), 1) << registro();
  }
}

// The clean-up of the maintenance leaves the process in the web root's tmp
// directory; jobs run there from then on, not back in the job directory.
TEST_F(ServicioPdftkTest, TrasElMantenimientoSeQuedaDondeLoDeja) {
  registra_mantenimiento(+[] {
    (void)platform::env().ChangeDir("..");
    platform::env().SleepMs(kPausaMantenimiento);
  });
  ventana("0000", "2359");
  fake_.SetTime({2026, 1, 1, 23, 59, 0});
  WriteTestFile(job_dir_ + "/p.bat", "pwd -P >> " + (dir_ / "ran.txt") + "\n");
  WriteTestFile(job_dir_ + "/p.bat.ya", "");
  EXPECT_EQ(corre(), -1);
  EXPECT_EQ(ejecutados(), std::vector<std::string>{www_ + "/tmp"});
  EXPECT_EQ(registro(), "");
}

// The idle pause is only the longest wait: a job dropped during a 10 s
// pause starts at once; what is not a job (a hidden marker, a command file
// without its marker, other names) lets the pause run its length. Where
// the directory cannot be watched, the pause is a plain one, and the
// service log says so once.
TEST_F(ServicioPdftkTest, UnTrabajoNuevoTerminaLaPausa) {
  struct {
    const char* caso;
    std::vector<std::string> ficheros;  // dropped during the first pause
    bool vigilado;
    std::vector<int> inicios;           // of jobs, hhmmss
    int segunda_pausa;                  // clock at the second pause, hhmmss
  } casos[] = {
      {"job", {"j.bat", "j.bat.ya"}, true, {90000}, 90000},
      {"hidden marker", {".j.bat", ".j.bat.ya"}, true, {}, 90010},
      {"command file alone", {"j.bat"}, true, {}, 90010},
      {"other names", {"j.bat.ya.tmp", "otro.txt", "j.bat.y"}, true, {}, 90010},
      // A plain pause's hook runs once the clock has moved.
      {"not watched", {"j.bat", "j.bat.ya"}, false, {90010}, 90020},
  };
  vars_.Set("TPDFTK", "10000");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    std::filesystem::remove_all(job_dir_);
    platform::MakeTestDir(job_dir_);
    std::filesystem::remove_all(dir_ / "base/qeldis/log");
    platform::MakeTestDir(dir_ / "base/qeldis/log");
    fake_ = RelojConTrabajos();
    fake_.Install();
    fake_.set_watch_unavailable(!c.vigilado);
    fake_.SetTime({2026, 1, 1, 9, 0, 0});
    ventana("0800", "2000");
    std::vector<int> pausas;
    fake_.OnSleep([&](long) {
      pausas.push_back(RelojConTrabajos::hhmmss(fake_.Now()));
      if (pausas.size() == 1) {
        for (const auto& f : c.ficheros) WriteTestFile(job_dir_ + "/" + f, ":\n");
      }
      if (pausas.size() == 3) throw Parada{};
    });
    try {
      servicio_pdftk();
    } catch (const Parada&) {
    }
    EXPECT_EQ(fake_.inicios, c.inicios);
    ASSERT_EQ(pausas.size(), 3u);
    EXPECT_EQ(pausas[1], c.segunda_pausa);
    EXPECT_EQ(fake_.sleeps(), std::vector<long>(3, 10000));
    EXPECT_EQ(cuenta(registro(), "Sin vigilancia de " + job_dir_ + " ("), c.vigilado ? 0 : 1)
        << registro();
  }
}

TEST_F(ServicioPdftkTest, TrazaDeLaPasada) {
  ventana("0800", "2000");
  fake_.SetTime({2026, 1, 1, 9, 5, 0});
  frame::settings().nivel_traza = 2;
  trabajo("a.bat");
  EXPECT_EQ(corre(), -1);
  std::string a = job_dir_ + "/a.bat";
  std::string revisa = "hini: 800 hfin: 2000 hora: 905\nRevisa: " + job_dir_ + "/*.bat.ya\n";
  EXPECT_EQ(fake_.out(), revisa + "Encuentra1: a.bat.ya\ninicio ejecuta: " + a +
                             "\nfinal ejecuta: " + a + "\nejecutado.\n" + revisa);
}

TEST_F(ServicioPdftkTest, PausaOciosa) {
  struct {
    const char* tpdftk;
    long ms;
  } casos[] = {{"", 50}, {"0", 50}, {"abc", 50}, {"-5", 50}, {"200", 200}, {" 75ms", 75}};
  for (const auto& c : casos) EXPECT_EQ(pausa_ociosa(c.tpdftk), c.ms) << c.tpdftk;

  ventana("0800", "2000", false);
  vars_.Set("TPDFTK", "200");
  EXPECT_EQ(corre(200), -1);
  EXPECT_EQ(fake_.sleeps(), std::vector<long>{200});
}

TEST_F(ServicioPdftkTest, VentanaEnSusLimites) {
  constexpr int kCorre = -1;  // reached an idle pause: still inside
  struct Caso {
    const char* hini;
    const char* hfin;
    int hh, mm;
    bool mtobd;
    int estado;
    int mantenimientos;
    std::vector<long> pausas;
    long minutos_por_trabajo = 0;
  } casos[] = {
      {"0800", "2000", 8, 0, true, kCorre, 0, {50}},
      {"0800", "2000", 7, 59, true, 1, 0, {1000}},
      {"0800", "2000", 20, 0, true, 1, 1, {60000, 1000}},
      {"0800", "2000", 20, 1, true, 1, 0, {1000}},
      {"2200", "0600", 22, 0, true, kCorre, 0, {50}},
      {"2200", "0600", 23, 0, true, kCorre, 0, {50}},
      {"2200", "0600", 5, 59, true, kCorre, 0, {50}},
      {"2200", "0600", 6, 0, true, 1, 1, {60000, 1000}},
      {"2200", "0600", 6, 1, true, 1, 0, {1000}},
      {"2200", "0600", 21, 59, true, 1, 0, {1000}},
      {"0000", "2359", 23, 59, true, kCorre, 1, {60000, 50}},  // 00:00 is inside again
      {"0800", "2000", 3, 0, false, kCorre, 0, {50}},         // NOMTO: no window test
      {"0800", "2000", 20, 0, false, kCorre, 0, {50}},        // ... and no maintenance
      // A job from 19:59 to 20:01: the end minute is missed, the next test ends it.
      {"0800", "2000", 19, 59, true, 1, 0, {1000}, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message() << c.hini << "-" << c.hfin << " at " << c.hh << ":"
                                      << c.mm << (c.mtobd ? "" : " NOMTO"));
    std::remove((dir_ / "ran.txt").c_str());
    trabajo("j.bat", c.minutos_por_trabajo > 0);
    fake_ = RelojConTrabajos();
    fake_.Install();
    fake_.minutos_por_trabajo = c.minutos_por_trabajo;
    fake_.SetTime({2026, 1, 1, c.hh, c.mm, 0});
    g_mantenimientos = 0;
    ventana(c.hini, c.hfin, c.mtobd);
    EXPECT_EQ(corre(), c.estado);
    EXPECT_EQ(g_mantenimientos, c.mantenimientos);
    EXPECT_EQ(fake_.sleeps(), c.pausas);
    EXPECT_EQ(ejecutados().size(), c.minutos_por_trabajo > 0 ? 1u : 0u);
  }
}

TEST_F(ServicioPdftkTest, FueraDeVentanaNoEjecutaNada) {
  ventana("0800", "2000");
  fake_.SetTime({2026, 1, 1, 21, 0, 0});
  trabajo("a.bat");
  EXPECT_EQ(corre(), 1);
  EXPECT_TRUE(ejecutados().empty());
  EXPECT_EQ(fake_.sleeps(), std::vector<long>{kPausaFinVentana});
}

TEST_F(ServicioPdftkTest, SinMantenimientoRegistradoSoloPausa) {
  registra_mantenimiento(nullptr);
  ventana("0800", "2000");
  fake_.SetTime({2026, 1, 1, 20, 0, 30});
  EXPECT_EQ(corre(), 1);
  EXPECT_EQ(fake_.sleeps(), (std::vector<long>{kPausaMantenimiento, kPausaFinVentana}));
}

// A web root that does not exist: nothing can be created or scanned, the
// loop idles quietly until its window closes.
TEST_F(ServicioPdftkTest, RaizWebInexistente) {
  vars_.Set("WWW_ROOT", dir_ / "no/existe");
  ventana("0800", "2000");
  fake_.SetTime({2026, 1, 1, 19, 58, 0});
  fake_.OnSleep([](long) {});
  int estado = -2;
  try {
    servicio_pdftk();
  } catch (const ExitRequested& e) {
    estado = e.status;
  }
  EXPECT_EQ(estado, 1);
  EXPECT_EQ(fake_.out(), "");
  EXPECT_EQ(cuenta(registro(), "Sin vigilancia de " + www_), 0);
  EXPECT_EQ(cuenta(registro(), "Sin vigilancia de " + dir_ / "no/existe/tmp/pdftk"), 1);
  EXPECT_EQ(g_mantenimientos, 1);
  EXPECT_EQ(fake_.sleeps().back(), kPausaFinVentana);
  EXPECT_FALSE(ReadTestFile(dir_ / "no/existe/tmp").has_value());
}

}  // namespace
}  // namespace qel::pdfbatch
