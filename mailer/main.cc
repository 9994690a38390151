// dizuvorodar: sends one HTML message with its attachments; see
// dizuvorodar.h for what it does and its exit statuses.
#include <string>
#include <vector>

#include "dizuvorodar.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qel::mailer::ejecuta_dizuvorodar(args);
}
