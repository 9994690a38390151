// The POSIX Env against the real system, in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  // Never the root, never an empty name.
  EXPECT_EQ(e->DeleteTree("", Hidden::kSkip), 1);
  EXPECT_EQ(e->DeleteTree("/", Hidden::kSkip), 1);
  EXPECT_EQ(e->DeleteTree("/tmp/../", Hidden::kSkip), 1);

  EXPECT_EQ(e->CopyFile(d / "no_existe", d / "copia"), 1);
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
