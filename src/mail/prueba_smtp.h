// For the mail tests and benchmarks: the real mailer and a real SMTP server
// on 127.0.0.1 (tests/fixtures/servidor_smtp.py, Debian's python3-aiosmtpd),
// started by the test and stopped with it.
#ifndef QEL_MAIL_PRUEBA_SMTP_H_
#define QEL_MAIL_PRUEBA_SMTP_H_

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing.h"

extern char** environ;

namespace qel::mail::prueba {

// One message as the server received and decoded it.
struct Recibido {
  std::vector<std::string> sobre;             // envelope sender, then recipients
  std::map<std::string, std::string> cabeceras;  // decoded, by name
  std::string html;                           // the HTML part
  std::map<std::string, std::string> adjuntos;   // file name -> bytes
  std::string crudo;                          // the data as received
};

// A failed expectation shows the message as received.
inline void PrintTo(const Recibido& r, std::ostream* os) { *os << r.crudo; }

class ServidorSmtp {
 public:
  // Keeps the messages in `dir`; with `descarta`, keeps nothing.
  explicit ServidorSmtp(std::string dir, bool descarta = false) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    int entrada[2], salida[2];
    if (pipe(entrada) != 0 || pipe(salida) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, entrada[0], 0);
    posix_spawn_file_actions_adddup2(&acciones, salida[1], 1);
    posix_spawn_file_actions_addclose(&acciones, entrada[1]);
    posix_spawn_file_actions_addclose(&acciones, salida[0]);
    std::string script = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/servidor_smtp.py";
    const char* argv[] = {"/usr/bin/python3", script.c_str(), dir_.c_str(),
                          descarta ? "--descarta" : nullptr, nullptr};
    if (posix_spawn(&pid_, argv[0], &acciones, nullptr, const_cast<char**>(argv), environ) != 0) {
      throw std::runtime_error("posix_spawn python3");
    }
    posix_spawn_file_actions_destroy(&acciones);
    close(entrada[0]);
    close(salida[1]);
    escritura_ = entrada[1];
    FILE* f = fdopen(salida[0], "r");
    char linea[32] = {};
    if (!f || !fgets(linea, sizeof linea, f)) throw std::runtime_error("SMTP server did not start");
    fclose(f);
    puerto_ = std::stoi(linea);
  }
  ~ServidorSmtp() {
    close(escritura_);  // the server stops when its input closes
    int estado = 0;
    waitpid(pid_, &estado, 0);
  }
  ServidorSmtp(const ServidorSmtp&) = delete;
  ServidorSmtp& operator=(const ServidorSmtp&) = delete;

  // The value for SMTP_SERVIDOR.
  std::string direccion() const { return "127.0.0.1:" + std::to_string(puerto_); }

  // The messages received so far, in order.
  std::vector<Recibido> Mensajes() const {
    std::vector<Recibido> v;
    for (int n = 1;; ++n) {
      std::string base = dir_ + "/" + std::to_string(n);
      std::optional<std::string> crudo = platform::ReadTestFile(base + ".eml");
      if (!crudo) break;
      Recibido r;
      r.crudo = *crudo;
      r.sobre = Lineas(platform::ReadTestFile(base + ".sobre").value_or(""));
      for (const std::string& l : Lineas(platform::ReadTestFile(base + ".cabeceras").value_or(""))) {
        size_t p = l.find(": ");
        if (p != std::string::npos) r.cabeceras[l.substr(0, p)] = l.substr(p + 2);
      }
      r.html = platform::ReadTestFile(base + ".html").value_or("");
      std::string prefijo = std::to_string(n) + ".adjunto.";
      for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        std::string nombre = e.path().filename().string();
        if (nombre.rfind(prefijo, 0) == 0) {
          r.adjuntos[nombre.substr(prefijo.size())] =
              platform::ReadTestFile(e.path().string()).value_or("");
        }
      }
      v.push_back(std::move(r));
    }
    return v;
  }

 private:
  static std::vector<std::string> Lineas(const std::string& texto) {
    std::vector<std::string> v;
    size_t inicio = 0;
    for (size_t p; (p = texto.find('\n', inicio)) != std::string::npos; inicio = p + 1) {
      v.push_back(texto.substr(inicio, p - inicio));
    }
    return v;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int escritura_ = -1;
  int puerto_ = 0;
};

// The mailer the service runs, as built beside the service.
inline std::string MailerReal() { return std::string(QEL_BINARY_DIR) + "/dizuvorodar"; }

}  // namespace qel::mail::prueba

#endif  // QEL_MAIL_PRUEBA_SMTP_H_
