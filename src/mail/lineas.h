// Reads a file line by line in pieces of bounded length, whatever the
// length of its lines, holding only a small buffer.
#ifndef QEL_MAIL_LINEAS_H_
#define QEL_MAIL_LINEAS_H_

#include <memory>
#include <string>

#include "platform/env.h"

namespace qel::mail {

class LectorLineas {
 public:
  explicit LectorLineas(std::unique_ptr<platform::SequentialFile> fichero)
      : fichero_(std::move(fichero)) {}

  // The next piece: the rest of the current line up to and including its
  // line feed, or its next `maximo` bytes when the line is longer. A last
  // line without a line feed is a piece too. False at the end of the file
  // or on a read error (error() then says so).
  bool siguiente(size_t maximo, std::string* pieza);
  bool error() const { return error_; }

 private:
  std::unique_ptr<platform::SequentialFile> fichero_;
  std::string buffer_;
  size_t pos_ = 0;
  bool fin_ = false;
  bool error_ = false;
};

}  // namespace qel::mail

#endif  // QEL_MAIL_LINEAS_H_
