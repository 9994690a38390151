// Starting the programs the service works through.
#ifndef QEL_FRAME_LANZA_H_
#define QEL_FRAME_LANZA_H_

#include <string>

namespace qel::frame {

// Starts the job command file `comando` without a console and waits for it
// (`espera` beginning with '0': at most 10 milliseconds). A file that
// cannot be started gives "lanza_system -> Error Lanza:%s\n" and returns.
// A job that cannot be started, or that ends with a status other than 0,
// is reported on the console and in the service log, named by `trabajo`
// ("Trabajo <comando>" when empty).
void lanza_system(const std::string& comando, const std::string& espera,
                  const std::string& trabajo = {});

}  // namespace qel::frame

#endif  // QEL_FRAME_LANZA_H_
