/*
 * Keeps the single process-wide ServiceSettings in a function-local static.
 */
#include "frame/settings.h"

namespace qel::frame {

ServiceSettings& settings() {
  static ServiceSettings s;
  return s;
}

}  // namespace qel::frame
