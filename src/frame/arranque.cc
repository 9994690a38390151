#include "frame/arranque.h"

namespace qel::frame {

namespace {
Servicios g_servicios;
}

void registra_servicios(const Servicios& s) { g_servicios = s; }

int arranque(int, char**) { return 1; }

}  // namespace qel::frame
