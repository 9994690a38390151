// Arbitrary bytes as a batch: through the dialect helpers, then through the
// embedded engine's connection (results, rows, conversions, text reading).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/dblib.h"
#include "db/dialecto.h"
#include "platform/testing.h"

namespace {

void comprueba_dialecto(const std::string& lote) {
  using namespace qel::db::dialecto;
  // Hints only ever go away.
  if (quita_nolock(lote).size() > lote.size()) std::abort();
  for (const std::string& s : parte_lote(identidad_como_rowid(binarios_como_blob(lote)))) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ') std::abort();
    primera_palabra(s);
    resto(s);
    std::string calificador;
    std::string r = sustituye_primera_columna(s, "_rowid_", &calificador);
    if (!r.empty() && r.find("_rowid_") == std::string::npos) std::abort();
  }
}

void recorre_resultado(qel::db::DbProcess* h, bool como_texto) {
  using namespace qel::db;
  if (como_texto) {
    char buf[64];
    for (int n = 0; n != kNoMoreRows && n != -1;) n = dbreadtext(h, buf, sizeof buf);
    return;
  }
  unsigned char texto[128];
  for (int r = dbnextrow(h); r != kNoMoreRows && r != kFail; r = dbnextrow(h)) {
    for (int c = 1; c <= dbnumcols(h); ++c) {
      const unsigned char* d = dbdata(h, c);
      int n = dbdatlen(h, c);
      if (d && n > 0) dbconvert(h, dbcoltype(h, c), d, n, kSqlChar, texto, sizeof texto);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::db;
  const std::string lote(reinterpret_cast<const char*>(data), size);
  comprueba_dialecto(lote);

  // Statements that would reach files outside the fuzzer's directory, or
  // run without end, prove nothing about the layer.
  std::string minus = lote;
  for (char& c : minus) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* p : {"attach", "vacuum", "pragma", "load_extension", "recursive", "zeroblob",
                        "randomblob", "printf", "format"}) {
    if (minus.find(p) != std::string::npos) return 0;
  }
  if (size > 4096) return 0;

  // No handlers installed: every failure is tolerated and the call fails.
  static qel::platform::TempDir dir;
  static LoginRec* login = dblogin();
  DbProcess* h = dbopen(login, ("sqlite:" + dir.path()).c_str());
  if (!h) std::abort();
  dbcmd(h, lote.c_str());
  dbsqlexec(h);
  bool como_texto = size > 0 && data[0] % 2;
  for (int n = 0; dbresults(h) == kSucceed && n < 8; ++n) recorre_resultado(h, como_texto);
  dbcancel(h);
  dbclose(h);
  return 0;
}
