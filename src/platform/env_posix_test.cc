// The POSIX Env against the real system, in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <filesystem>

#include "platform/env.h"
#include "platform/testing.h"

namespace qel::platform {
namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PosixEnv, ComodinesDelInterprete) {
  TempDir d;
  for (const char* f : {"a.bat.ya", "a.bat.ya2", "b.bat", "x[1].bat.ya", ".h.bat.ya", "ab",
                        "a\\b.bat.ya"}) {
    WriteTestFile(d / f, "");
  }
  struct {
    const char* patron;
    std::vector<std::string> esperado;
  } casos[] = {
      {"*.bat.ya", {".h.bat.ya", "a.bat.ya", "a\\b.bat.ya", "x[1].bat.ya"}},
      {"a.bat.ya*", {"a.bat.ya", "a.bat.ya2"}},
      {"x[1].bat.ya*", {"x[1].bat.ya"}},  // brackets are plain characters
      {"a\\b*", {"a\\b.bat.ya"}},         // so is a backslash
      {"?b", {"ab"}},
      {"*", {".h.bat.ya", "a.bat.ya", "a.bat.ya2", "a\\b.bat.ya", "ab", "b.bat", "x[1].bat.ya"}},
      {"nada*", {}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(sorted(PosixEnv()->ListMatching(d.path(), c.patron)), c.esperado) << c.patron;
  }
  EXPECT_TRUE(PosixEnv()->ListMatching(d / "no_existe", "*").empty());
}

TEST(PosixEnv, BorradosIncorporados) {
  TempDir d;
  Env* e = PosixEnv();
  for (const char* f : {"a.bat.ya", "a.bat.ya2", "keep", ".oculto", "sub/f", "sub/.g"}) {
    WriteTestFile(d / f, "");
  }
  EXPECT_EQ(e->DeleteMatching(d / "a.bat.ya*"), 0);
  EXPECT_EQ(e->DeleteMatching(d / "nada*"), 0);  // nothing matching is not a failure
  EXPECT_EQ(sorted(e->ListMatching(d.path(), "*")),
            (std::vector<std::string>{".oculto", "keep", "sub"}));

  EXPECT_EQ(e->DeleteTree(d.path(), Hidden::kSkip), 0);
  EXPECT_FALSE(e->Exists(d / "keep"));
  EXPECT_FALSE(e->Exists(d / "sub/f"));
  EXPECT_TRUE(e->Exists(d / ".oculto"));
  EXPECT_TRUE(e->IsDirectory(d / "sub"));  // directories stay
  EXPECT_EQ(e->DeleteTree(d.path(), Hidden::kOnly), 0);
  EXPECT_FALSE(e->Exists(d / "sub/.g"));
  // What the keep predicate names stays, by its directory and its name.
  for (const char* f : {"k", "sub/k", "sub/deep/k"}) WriteTestFile(d / f, "");
  EXPECT_EQ(e->DeleteTree(d.path(), Hidden::kSkip,
                          [](const std::string& subdir, const std::string& name) {
                            return name == "k" && subdir != "sub";
                          }),
            0);
  EXPECT_TRUE(e->Exists(d / "k"));
  EXPECT_FALSE(e->Exists(d / "sub/k"));
  EXPECT_TRUE(e->Exists(d / "sub/deep/k"));
  // Never the root, never an empty name.
  EXPECT_EQ(e->DeleteTree("", Hidden::kSkip), 1);
  EXPECT_EQ(e->DeleteTree("/", Hidden::kSkip), 1);
  EXPECT_EQ(e->DeleteTree("/tmp/../", Hidden::kSkip), 1);

  EXPECT_EQ(e->CopyFile(d / "no_existe", d / "copia"), 1);
}

// A file created where others can write: never through a name planted
// there, never onto something that cannot be taken away.
TEST(PosixEnv, CreacionExclusiva) {
  TempDir d;
  Env* e = PosixEnv();
  WriteTestFile(d / "victima", "original");
  WriteTestFile(d / "viejo.bat", "de otra ejecucion");
  ASSERT_EQ(symlink((d / "victima").c_str(), (d / "trampa.bat").c_str()), 0);
  MakeTestDir(d / "dir.bat");

  for (const char* nombre : {"nuevo.bat", "viejo.bat", "trampa.bat"}) {
    SCOPED_TRACE(nombre);
    ASSERT_TRUE(e->CreateExclusive(d / nombre, "contenido\n"));
    struct stat st;
    ASSERT_EQ(lstat((d / nombre).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadTestFile(d / nombre), "contenido\n");
  }
  EXPECT_EQ(ReadTestFile(d / "victima"), "original");
  EXPECT_FALSE(e->CreateExclusive(d / "dir.bat", "x"));
  EXPECT_TRUE(e->IsDirectory(d / "dir.bat"));
  EXPECT_FALSE(e->CreateExclusive(d / "no_existe/f.bat", "x"));
}

TEST(PosixEnv, BorradoEnArbolConservaLoQueSePide) {
  TempDir d;
  for (const char* f : {"a", "pdftk/1.bat", "pdftk/1.bat.ya", "pdftk/2.bat", "x/pdftk/1.bat"}) {
    WriteTestFile(d / f, "");
  }
  std::vector<std::string> vistos;
  auto guarda = [&](const std::string& subdir, const std::string& name) {
    vistos.push_back(subdir + "|" + name);
    return subdir == "pdftk" && name.rfind("1.bat", 0) == 0;
  };
  EXPECT_EQ(PosixEnv()->DeleteTree(d.path(), Hidden::kSkip, guarda), 0);
  EXPECT_TRUE(PosixEnv()->Exists(d / "pdftk/1.bat"));
  EXPECT_TRUE(PosixEnv()->Exists(d / "pdftk/1.bat.ya"));
  EXPECT_FALSE(PosixEnv()->Exists(d / "pdftk/2.bat"));
  EXPECT_FALSE(PosixEnv()->Exists(d / "x/pdftk/1.bat"));
  EXPECT_FALSE(PosixEnv()->Exists(d / "a"));
  EXPECT_EQ(sorted(vistos), (std::vector<std::string>{"pdftk|1.bat", "pdftk|1.bat.ya", "pdftk|2.bat",
                                                       "x/pdftk|1.bat", "|a"}));
}

// A file the service writes where others can write too: an entry planted
// under its name (a link to elsewhere) is replaced, never followed.
TEST(PosixEnv, FicheroExclusivoNoSigueEnlaces) {
  TempDir d;
  WriteTestFile(d / "victima", "intacto");
  ASSERT_EQ(symlink((d / "victima").c_str(), (d / "adjunto.pdf").c_str()), 0);
  std::unique_ptr<WritableFile> f;
  ASSERT_TRUE(PosixEnv()->NewExclusiveFile(d / "adjunto.pdf", &f));
  ASSERT_TRUE(f->Append("datos "));
  ASSERT_TRUE(f->Append("nuevos"));
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(ReadTestFile(d / "victima"), "intacto");
  EXPECT_EQ(ReadTestFile(d / "adjunto.pdf"), "datos nuevos");

  std::unique_ptr<SequentialFile> r;
  ASSERT_TRUE(PosixEnv()->NewSequentialFile(d / "adjunto.pdf", &r));
  std::string trozo, todo;
  while (r->Read(5, &trozo) && !trozo.empty()) todo += trozo + "|";
  EXPECT_EQ(todo, "datos| nuev|os|");
  EXPECT_FALSE(PosixEnv()->NewSequentialFile(d / "no_existe", &r));
  EXPECT_FALSE(PosixEnv()->NewExclusiveFile(d.path(), &f));  // a directory stays
}

TEST(PosixEnv, EntornoDelHijoConCambios) {
  TempDir d;
  ScopedVars vars({"TEMP", "tmp", "TMP"});
  vars.Set("TEMP", "/otro");
  vars.Set("tmp", "/minusculas");
  vars.Set("TMP", "/mayusculas");
  std::string salida = d / "env.txt";
  EXPECT_EQ(PosixEnv()->RunArgv({"/bin/sh", "-c", "env > '" + salida + "'"},
                                {{"TEMP", d.path()}, {"TMP", std::nullopt}}),
            0);
  std::string env = ReadTestFile(salida).value_or("");
  EXPECT_NE(env.find("\nTEMP=" + d.path() + "\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("TMP="), std::string::npos) << env;
  EXPECT_EQ(env.find("tmp="), std::string::npos) << env;
  EXPECT_EQ(env.find("/otro"), std::string::npos) << env;
  // Ours stays as it was.
  EXPECT_EQ(PosixEnv()->GetVar("TEMP"), "/otro");
}

// Whoever writes in the tree may put links in it, before or while the walk
// runs: the links go, what they point to stays. The top directory is
// followed as given.
TEST(PosixEnv, BorradoRecursivoNoSigueEnlaces) {
  namespace fs = std::filesystem;
  TempDir d;
  Env* e = PosixEnv();
  WriteTestFile(d / "victima/importante", "x");
  WriteTestFile(d / "arbol/sub/f", "");
  WriteTestFile(d / "arbol/otro/g", "");
  fs::create_directory_symlink(d / "victima", d / "arbol/enlace");
  fs::create_directory_symlink(d / "arbol", d / "por_enlace");
  std::vector<std::string> vistos;
  SetDeleteTreeHookForTesting([&](const std::string& sub) {
    vistos.push_back(sub);
    if (sub != "sub") return;
    // Found as a directory; by the time the walk enters it, a link.
    fs::rename(d / "arbol/sub", d / "apartado");
    fs::create_directory_symlink(d / "victima", d / "arbol/sub");
  });
  int rc = e->DeleteTree(d / "por_enlace", Hidden::kSkip);
  SetDeleteTreeHookForTesting(nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sorted(vistos), (std::vector<std::string>{"otro", "sub"}));
  EXPECT_TRUE(e->Exists(d / "victima/importante"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "arbol/sub")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "arbol/enlace")));
  EXPECT_FALSE(e->Exists(d / "arbol/otro/g"));
  EXPECT_TRUE(e->Exists(d / "apartado/f"));  // moved out of the tree before the walk got there
}

TEST(PosixEnv, ArgumentosSinInterprete) {
  TempDir d;
  std::string marca = d / "inyectado";
  // Shell syntax in an argument stays text.
  EXPECT_EQ(PosixEnv()->RunArgv({"true", "; touch " + marca, "$(touch " + marca + ")"}), 0);
  EXPECT_FALSE(PosixEnv()->Exists(marca));
  EXPECT_EQ(PosixEnv()->RunArgv({d / "no_existe"}), 127);
  EXPECT_EQ(PosixEnv()->RunShell("exit 3"), 3);
}

// Shell commands and argument-vector children get none of our descriptors
// (a database socket, say), only the standard streams.
TEST(PosixEnv, ElServicioSigueVivoMientrasEsperaAlCorreo) {
  // The child ends only once the service has been called back twice; a
  // wait that never calls back would hang here until the test's limit.
  TempDir d;
  std::string marca = d / "latidos";
  int latidos = 0;
  SetRunTick([&] {
    if (++latidos == 2) WriteTestFile(marca, "");
  }, 20);
  EXPECT_EQ(PosixEnv()->RunArgv(
                {"/bin/sh", "-c", "while [ ! -e '" + marca + "' ]; do sleep 0.01; done"}),
            0);
  SetRunTick({}, 20);
  EXPECT_GE(latidos, 2);
  int antes = latidos;
  EXPECT_EQ(PosixEnv()->RunArgv({"/bin/sh", "-c", "sleep 0.1"}), 0);
  EXPECT_EQ(latidos, antes);  // none once it is cleared
}

TEST(PosixEnv, UnDirectorioParaUnSoloProceso) {
  TempDir d;
  std::string dir = d / "temp";
  std::filesystem::create_directory(dir);
  ASSERT_TRUE(PosixEnv()->RunArgv({"flock", "-n", dir, "true"}) == 0);
  ASSERT_TRUE(LockDirForProcess(dir));
  EXPECT_TRUE(LockDirForProcess(dir + "/."));  // ours already
  // Another process finds it taken, also once it was emptied.
  EXPECT_EQ(PosixEnv()->RunArgv({"flock", "-n", dir, "true"}), 1);
  WriteTestFile(dir + "/envio.txt", "");
  std::filesystem::remove(dir + "/envio.txt");
  EXPECT_EQ(PosixEnv()->RunArgv({"flock", "-n", dir, "true"}), 1);
  // And a process holding a directory keeps us out of it.
  std::string otro = d / "otro";
  std::string pid = d / "pid";
  std::filesystem::create_directory(otro);
  // A shell locks it and becomes a sleep that keeps the lock.
  ASSERT_EQ(std::system(("exec 9<'" + otro + "'; flock 9 && exec sleep 600 </dev/null "
                         ">/dev/null 2>&1 9<&9 & echo $! > '" + pid + "'")
                            .c_str()),
            0);
  while (PosixEnv()->RunArgv({"flock", "-n", otro, "true"}) == 0) PosixEnv()->SleepMs(10);
  EXPECT_EQ(LockDirForProcess(otro).error, "ocupado");
  PosixEnv()->RunShell("kill $(cat '" + pid + "')");
  EXPECT_FALSE(LockDirForProcess(d / "no_existe"));
}

TEST(PosixEnv, HijosSinDescriptoresNuestros) {
  TempDir d;
  constexpr int kNuestro = 57;
  int abierto = open("/dev/null", O_RDONLY);  // inheritable, like FreeTDS's sockets
  ASSERT_EQ(dup2(abierto, kNuestro), kNuestro);
  close(abierto);
  std::string salida = d / "fd.txt";
  std::string prueba = "test -e /proc/$$/fd/57 && echo abierto >> " + salida +
                       " || echo cerrado >> " + salida;
  EXPECT_EQ(PosixEnv()->RunShell(prueba), 0);
  EXPECT_EQ(PosixEnv()->RunArgv({"/bin/sh", "-c", prueba}), 0);
  close(kNuestro);
  std::string contenido;
  ASSERT_TRUE(PosixEnv()->ReadFile(salida, &contenido));
  EXPECT_EQ(contenido, "cerrado\ncerrado\n");
}

// Asked to stop while the mailer runs, the service lets it finish, its
// caller records the message, and the next pause ends the process.
TEST(PosixEnv, UnHijoConTuberias) {
  // Answers each line with the line, its environment variable, and ends
  // at the end of its input with status 4.
  std::unique_ptr<PipedChild> hijo;
  ASSERT_TRUE(PipedChild::Start(
      {"/bin/sh", "-c", "while read l; do echo \"$l $QEL_PRUEBA\"; done; exit 4"},
      {{"QEL_PRUEBA", "si"}}, &hijo));
  ASSERT_TRUE(hijo->Write("uno\ndos\n"));
  std::string salida;
  while (salida.size() < std::string("uno si\ndos si\n").size()) {
    ASSERT_EQ(WaitAnyReadable({hijo->output_fd()}, 10000).size(), 1u);
    ASSERT_TRUE(hijo->ReadAvailable(&salida));
  }
  EXPECT_EQ(salida, "uno si\ndos si\n");
  hijo->CloseInput();
  while (hijo->ReadAvailable(&salida)) WaitAnyReadable({hijo->output_fd()}, 10000);
  EXPECT_EQ(hijo->Wait(), 4);

  // Writing to one that has ended fails, and raises no signal here.
  ASSERT_TRUE(PipedChild::Start({"/bin/true"}, {}, &hijo));
  hijo->Wait();
  EXPECT_FALSE(hijo->Write(std::string(1 << 20, 'x')));
  EXPECT_FALSE(PipedChild::Start({"/no/existe"}, {}, &hijo));
}

TEST(PosixEnvDeathTest, AlPararElCorreoEnCursoTermina) {
  TempDir d;
  std::string hecho = d / "hecho", registrado = d / "registrado";
  EXPECT_EXIT(
      {
        InstallServiceSignals();
        Env* e = PosixEnv();
        int rc = e->RunArgv({"/bin/sh", "-c", "kill -TERM $PPID; sleep 0.3; echo > " + hecho});
        (void)e->WriteFile(registrado, std::to_string(rc));
        e->SleepMs(60000);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(PosixEnv()->Exists(hecho));
  EXPECT_EQ(ReadTestFile(registrado), "0");
}

// A mailer whose message is already recorded as being sent starts even
// when the stop came just before: the stop is acted on after it.
TEST(PosixEnvDeathTest, ElCorreoAnotadoSaleAunqueSeHayaPedidoParar) {
  TempDir d;
  std::string hecho = d / "hecho", registrado = d / "registrado";
  EXPECT_EXIT(
      {
        InstallServiceSignals();
        Env* e = PosixEnv();
        raise(SIGTERM);
        int rc = e->RunArgv({"/bin/sh", "-c", "echo > " + hecho});
        (void)e->WriteFile(registrado, std::to_string(rc));
        e->StopIfAsked();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "^$");
  EXPECT_TRUE(PosixEnv()->Exists(hecho));
  EXPECT_EQ(ReadTestFile(registrado), "0");
}

// Past the file-size limit a write of the service fails like one to a full
// disk, and the service goes on; its children keep the default, which ends
// them.
TEST(PosixEnvDeathTest, LimiteDeTamanoEsUnErrorDeEscritura) {
  TempDir d;
  std::string grande(10000, 'x');
  std::string hijo = d / "hijo";
  EXPECT_EXIT(
      {
        InstallServiceSignals();
        struct rlimit r;
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &r);
        Env* e = PosixEnv();
        bool escrito = e->WriteFile(d / "a", grande).ok;
        std::unique_ptr<WritableFile> f;
        bool anadido = e->NewExclusiveFile(d / "b", &f).ok && f->Append(grande).ok;
        int rc = e->RunArgv({"/bin/sh", "-c", "head -c 10000 /dev/zero > " + (d / "c")});
        (void)e->WriteFile(hijo, std::to_string(rc));
        std::_Exit(!escrito && !anadido ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
  // The shell itself heard SIGXFSZ (25) end its command.
  EXPECT_EQ(ReadTestFile(hijo), std::to_string(128 + SIGXFSZ));
}

// What may be handed to a new program: each string within kMaxArgStrlen,
// all of them within the system's total. Where ArgvFits says yes the
// system starts the program; at the edge it refuses it.
TEST(PosixEnv, ArgumentosQueElSistemaAdmite) {
  Env* e = PosixEnv();
  const std::string tope(kMaxArgStrlen - 1, 'a');
  const std::string pasado(kMaxArgStrlen, 'a');
  std::vector<std::string> muchos = {"/bin/true"};
  muchos.resize(kMaxArgTotal / tope.size() + 2, tope);
  struct {
    const char* caso;
    std::vector<std::string> argv;
    std::vector<EnvOverride> entorno;
    bool cabe;
  } casos[] = {
      {"corto", {"/bin/true", "x"}, {}, true},
      {"argumento en el tope", {"/bin/true", tope}, {}, true},
      {"argumento pasado", {"/bin/true", pasado}, {}, false},
      {"variable en el tope", {"/bin/true"}, {{"QEL_X", tope.substr(6)}}, true},
      {"variable pasada", {"/bin/true"}, {{"QEL_X", tope}}, false},
      {"demasiados en total", muchos, {}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    EXPECT_EQ(e->ArgvFits(c.argv, c.entorno), c.cabe);
    EXPECT_EQ(e->RunArgv(c.argv, c.entorno) == 0, c.cabe);
  }
}

// Events queue from the moment the watch is set, so these run without
// threads: what happened before a wait is what the wait reports.
TEST(PosixEnv, VigilaLoQueLlegaAlDirectorio) {
  TempDir d;
  Env* e = PosixEnv();
  std::string dir = d / "pdftk";
  MakeTestDir(dir);
  std::unique_ptr<DirWatch> w;
  ASSERT_TRUE(e->WatchDir(dir + "/", &w));
  ASSERT_NE(w, nullptr);

  // Nothing that ends the wait: a hidden marker, a command file without its
  // marker, other names, a subdirectory's contents.
  for (const char* f : {".oculto.bat.ya", "a.bat", "a.bat.ya.tmp", "otro.txt", "sub/b.bat.ya"}) {
    WriteTestFile(dir + "/" + f, "");
  }
  DirEvents ev = w->Wait(20, ".bat.ya");
  EXPECT_FALSE(ev.woken);
  EXPECT_EQ(ev.names,
            (std::vector<std::string>{".oculto.bat.ya", "a.bat", "a.bat.ya.tmp", "otro.txt", "sub"}));

  WriteTestFile(dir + "/a.bat.ya", "");
  ev = w->Wait(60000, ".bat.ya");
  EXPECT_TRUE(ev.woken);
  EXPECT_EQ(ev.names, std::vector<std::string>{"a.bat.ya"});

  // Moved in, as a producer that writes elsewhere and renames.
  WriteTestFile(d / "fuera", "");
  std::filesystem::rename(d / "fuera", dir + "/b.bat.ya");
  ev = w->Wait(60000, ".bat.ya");
  EXPECT_TRUE(ev.woken);
  EXPECT_EQ(ev.names, std::vector<std::string>{"b.bat.ya"});
  EXPECT_FALSE(ev.gone || ev.lost);

  ev = w->Wait(0, ".bat.ya");
  EXPECT_FALSE(ev.woken);
  EXPECT_TRUE(ev.names.empty());

  EXPECT_FALSE(e->WatchDir(d / "no_existe", &w));
  EXPECT_EQ(w, nullptr);
  WriteTestFile(d / "fichero", "");
  EXPECT_FALSE(e->WatchDir(d / "fichero", &w));
}

// The end of the directory ends every wait, even while this process has it
// as its current directory (which holds back the directory's own event).
TEST(PosixEnv, VigilanciaTerminaConElDirectorio) {
  namespace fs = std::filesystem;
  struct {
    const char* caso;
    void (*quita)(const std::string& dir);
  } casos[] = {
      {"borrado", [](const std::string& dir) { fs::remove_all(dir); }},
      {"borrado y creado", [](const std::string& dir) {
         fs::remove_all(dir);
         fs::create_directory(dir);
       }},
      {"movido", [](const std::string& dir) { fs::rename(dir, dir + ".viejo"); }},
      {"sustituido", [](const std::string& dir) {
         fs::create_directory(dir + ".nuevo");
         fs::rename(dir + ".nuevo", dir);
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    TempDir d;
    std::string dir = d / "pdftk";
    MakeTestDir(dir);
    ASSERT_TRUE(PosixEnv()->ChangeDir(dir));
    std::unique_ptr<DirWatch> w;
    ASSERT_TRUE(PosixEnv()->WatchDir(dir, &w));
    c.quita(dir);
    DirEvents ev = w->Wait(60000, ".bat.ya");
    EXPECT_TRUE(ev.woken && ev.gone);
    ev = w->Wait(60000, ".bat.ya");
    EXPECT_TRUE(ev.woken && ev.gone);  // and stays over
  }
}

TEST(PosixEnv, CodigosDePaginaYRutas) {
  std::string out;
  EXPECT_FALSE(PosixEnv()->ConvertCodePage("NO-SUCH-PAGE", "UTF-8", "x", &out));
  ASSERT_TRUE(PosixEnv()->ConvertCodePage("CP1252", "CP850", "\xe9\x80", &out));
  EXPECT_EQ(out, "\x82\x80");  // the euro has no CP850 character: left as it was
  EXPECT_EQ(JoinPath("", "envio.txt"), "envio.txt");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
}

}  // namespace
}  // namespace qel::platform
