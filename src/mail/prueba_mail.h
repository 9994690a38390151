// For the mail tests: the shared embedded database, a fake clock, and a
// stand-in mailer in <base>/basico that records what it was given (its
// arguments, TEMP and TMP, copies of the body and the attachments) and
// leaves envio.txt and resul.txt where TEMP says. A destination holding
// "falla" makes it fail (status 3); one holding "sinficheros" makes it
// leave no result files.
#ifndef QEL_MAIL_PRUEBA_MAIL_H_
#define QEL_MAIL_PRUEBA_MAIL_H_

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/entorno.h"
#include "frame/settings.h"
#include "mail/envio_curso.h"
#include "mail/reclamos.h"
#include "maintenance/prueba_bd.h"
#include "platform/env.h"
#include "platform/testing.h"

namespace qel::mail::prueba {

// The value as an SQL literal.
inline std::string Q(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Every mailer run moves the fake clock on by `ms`, as a real one takes time,
// and first calls `antes_` when set (which may look at the database, or
// throw to stand for the end of the process while the mailer runs).
class MailerLento : public platform::EnvWrapper {
 public:
  explicit MailerLento(platform::FakeEnv* fake) : EnvWrapper(fake), fake_(fake) {}
  int RunArgv(const std::vector<std::string>& a,
              const std::vector<platform::EnvOverride>& o = {}) override {
    if (antes_) antes_();
    fake_->Advance(ms_);
    return fake_->RunArgv(a, o);
  }
  long ms_ = 0;
  std::function<void()> antes_;

 private:
  platform::FakeEnv* fake_;
};

struct Llamada {
  std::vector<std::string> args;
  std::string temp_tmp;  // "TEMP[...] TMP[...]"
  std::string cuerpo;    // the body file's content
  std::string sesion;    // a session's "<pid> <directory>"; empty for a run of its own
};

class PruebaMail : public qel::prueba::PruebaConBase {
 protected:
  void SetUp() override {
    PruebaConBase::SetUp();
    lento_ = std::make_unique<MailerLento>(&fake_);
    platform::SetEnvForTesting(lento_.get());
    frame::carga_tablas_oem();
    frame::ServiceSettings& s = frame::settings();
    s.nivel_traza = 2;
    s.shini = "0000";
    s.shfin = "2359";
    s.hini = 0;
    s.hfin = 2359;
    Hora(2026, 3, 10, 10, 0, 0);
    registro_ = Trabajo("mailer.log");
    platform::WriteTestFile(Trabajo("basico/dizuvorodar"), kMailer, /*executable=*/true);
    mail_vars_.Set("REGISTRO_MAILER", registro_);
    mail_vars_.Set("SMTP_WEB", "www.example.com");
    // As the mail mode starts: the bookkeeping of messages in flight kept,
    // and the claims by which several services share the database.
    prepara_envio_curso();
    prepara_reclamos();
    fake_.ClearOutput();
  }
  void TearDown() override {
    platform::SetEnvForTesting(&fake_);
    PruebaConBase::TearDown();
  }

  // A new start of the mail mode, as far as the record of messages in
  // flight goes: the table looked for, then what is no longer pending
  // removed before the first pass.
  void Arranque() {
    prepara_envio_curso();
    quita_envios_cerrados();
  }
  // Forgets the stand-in mailer's earlier runs.
  void OlvidaLlamadas() {
    std::filesystem::remove(registro_);
    std::filesystem::remove(registro_ + ".n");
  }

  // What the stand-in mailer was given, run by run.
  std::vector<Llamada> Llamadas() {
    std::vector<Llamada> out;
    std::ifstream in(registro_);
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("=== ", 0) == 0) {
        out.emplace_back();
        out.back().cuerpo = platform::ReadTestFile(registro_ + "." + l.substr(4) + ".cuerpo")
                                .value_or("(sin cuerpo)");
      } else if (l.rfind("arg[", 0) == 0 && !out.empty()) {
        std::string a = l.substr(4);
        // An argument may hold line feeds: it runs up to its closing bracket.
        while (a.empty() || a.back() != ']') {
          std::string mas;
          if (!std::getline(in, mas)) break;
          a += "\n" + mas;
        }
        a.pop_back();
        out.back().args.push_back(a);
      } else if (l.rfind("TEMP[", 0) == 0 && !out.empty()) {
        out.back().temp_tmp = l;
      } else if (l.rfind("SESION[", 0) == 0 && !out.empty()) {
        out.back().sesion = l.substr(7, l.size() - 8);
      }
    }
    return out;
  }
  // The copy of an attachment the mailer got in run `n` (1-based).
  std::optional<std::string> AdjuntoRecibido(int n, const std::string& nombre) {
    return platform::ReadTestFile(registro_ + "." + std::to_string(n) + ".adjunto." + nombre);
  }
  std::string Temp(const std::string& nombre = "") const {
    return nombre.empty() ? frame::settings().stemp
                          : platform::JoinPath(frame::settings().stemp, nombre);
  }
  // The files left in the temporary directory, the last result files of
  // the mailer aside (they stay until the next message).

  std::vector<std::string> FicherosTemp() {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(Temp())) {
      std::string n = e.path().filename().string();
      if (n != "envio.txt" && n != "resul.txt") v.push_back(n);
    }
    std::sort(v.begin(), v.end());
    return v;
  }

  static constexpr const char* kMailer = R"(#!/bin/sh
reg="$REGISTRO_MAILER"
n=$(( $(cat "$reg.n" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$reg.n"
{
  echo "=== $n"
  for a in "$@"; do printf 'arg[%s]\n' "$a"; done
  printf 'TEMP[%s] TMP[%s]\n' "$TEMP" "${TMP-(unset)}"
} >> "$reg"
prev=""
for a in "$@"; do
  case "$prev" in
    -descri) cp "$a" "$reg.$n.cuerpo" ;;
    -attach) [ -n "$a" ] && cp "$a" "$reg.$n.adjunto.${a##*/}" ;;
  esac
  prev="$a"
done
case "$*" in *sinficheros*) exit 0 ;; esac
printf "envio %s\nO'Brien" "$n" > "$TEMP/envio.txt"
printf 'resul %s\n' "$n" > "$TEMP/resul.txt"
case "$*" in *falla*) exit 3 ;; esac
exit 0
)";

  // The stand-in mailer above, also as a session (-sesion 1), in Python:
  // each request is recorded as a run (with "SESION[<pid> <directory>]"),
  // and its files go to the request's directory. By destination:
  // "temporalN" is refused for now (75, reply 451) at its first N
  // attempts, "limita" is answered 421 at its first, "muere" ends the
  // session without an answer.
  void InstalaMailerSesion() {
    platform::WriteTestFile(Trabajo("basico/dizuvorodar"), kMailerSesion, /*executable=*/true);
  }
  static constexpr const char* kMailerSesion = R"PY(#!/usr/bin/python3
import fcntl, os, re, shutil, sys
reg = os.environ["REGISTRO_MAILER"]

def opcion(args, nombre):
    return args[args.index(nombre) + 1] if nombre in args else ""

def trata(args, dir, sesion):
    to = opcion(args, "-to")
    with open(reg + ".cerrojo", "a") as cerrojo:
        fcntl.flock(cerrojo, fcntl.LOCK_EX)
        try:
            n = int(open(reg + ".n").read())
        except OSError:
            n = 0
        n += 1
        open(reg + ".n", "w").write(str(n))
        intentos = reg + ".intentos." + re.sub(r"[^a-z0-9@.]", "_", to)
        try:
            intento = int(open(intentos).read()) + 1
        except OSError:
            intento = 1
        open(intentos, "w").write(str(intento))
        with open(reg, "a") as r:
            r.write("=== %d\n" % n)
            for a in args:
                r.write("arg[%s]\n" % a)
            r.write("TEMP[%s] TMP[%s]\n" % (os.environ.get("TEMP"), os.environ.get("TMP", "(unset)")))
            if sesion:
                r.write("SESION[%d %s]\n" % (os.getpid(), dir))
        previo = ""
        for a in args:
            if previo == "-descri":
                shutil.copy(a, "%s.%d.cuerpo" % (reg, n))
            if previo == "-attach" and a:
                shutil.copy(a, "%s.%d.adjunto.%s" % (reg, n, os.path.basename(a)))
            previo = a
    if "muere" in to:
        sys.exit(3)
    estado, respuesta = 0, 250
    m = re.search(r"temporal(\d)", to)
    if m and intento <= int(m.group(1)):
        estado, respuesta = 75, 451
    if "limita" in to and intento == 1:
        estado, respuesta = 75, 421
    if "falla" in to:
        estado, respuesta = 69, 550
    open(os.path.join(dir, "envio.txt"), "w").write("envio %d\n" % n)
    open(os.path.join(dir, "resul.txt"), "w").write("resul %d %d\nConexion: 1\n" % (n, respuesta))
    return estado, respuesta

def campos(f):
    def numero(fin):
        t = b""
        while True:
            c = f.read(1)
            if not c:
                return None
            if c == fin:
                return int(t)
            if not t and c.isspace():
                continue
            t += c
    cuantos = numero(b":")
    if cuantos is None:
        return None
    out = []
    for _ in range(cuantos):
        largo = numero(b":")
        out.append(f.read(largo).decode("latin-1"))
        f.read(1)
    return out

if sys.argv[1:2] == ["-sesion"]:
    while True:
        c = campos(sys.stdin.buffer)
        if c is None:
            sys.exit(0)
        estado, respuesta = trata(c[2:], c[1], True)
        print("%s %d %d %d" % (c[0], estado, 1, respuesta), flush=True)
estado, _ = trata(sys.argv[1:], os.environ["TEMP"], False)
sys.exit(estado)
)PY";

  std::unique_ptr<MailerLento> lento_;
  std::string registro_;
  platform::ScopedVars mail_vars_{
      {"REGISTRO_MAILER", "SMTP_WEB", "TEMP", "TMP", "MAILCONEX", "MAILRITMO", "MAILREINT"}};
};

}  // namespace qel::mail::prueba

#endif  // QEL_MAIL_PRUEBA_MAIL_H_
