// Databases for the tests of the db layer, one kind per backend, so that
// the same tests run against every backend.
#ifndef QEL_DB_TESTING_H_
#define QEL_DB_TESTING_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace qel::db::testing {

// An empty database that exists for as long as the object lives.
class BaseDePrueba {
 public:
  virtual ~BaseDePrueba() = default;
  // The server name for dbopen (SERVIDOR).
  virtual std::string servidor() const = 0;
  // The database's name, for "use" (NOMBREBD).
  virtual std::string nombrebd() const = 0;
};

// A backend the layer tests run against; `crea` makes a fresh database.
struct BackendDePrueba {
  std::string nombre;  // a test-name suffix: letters and digits only
  std::function<std::unique_ptr<BaseDePrueba>()> crea;
};

// Names the backend in test failures.
inline void PrintTo(const BackendDePrueba& b, std::ostream* os) { *os << b.nombre; }

// The embedded engine: a fresh directory holding one empty database file.
std::unique_ptr<BaseDePrueba> CreaBaseSqlite();

}  // namespace qel::db::testing

#endif  // QEL_DB_TESTING_H_
