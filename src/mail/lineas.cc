/*
 * Each call hands back the rest of the current line or up to `maximo` bytes, refilling a 64 KiB
 * buffer from the file whenever it is used up.
 */
#include "mail/lineas.h"

namespace qel::mail {
namespace {
constexpr size_t kBloque = 64 * 1024;
}  // namespace

bool LectorLineas::siguiente(size_t maximo, std::string* pieza) {
  pieza->clear();
  while (pieza->size() < maximo) {
    if (pos_ == buffer_.size()) {
      if (fin_) break;
      platform::Status s = fichero_->Read(kBloque, &buffer_);
      pos_ = 0;
      if (!s) error_ = true;
      // An empty read counts as end of file, and a failed read ends reading too; error_ keeps the
      // failure for error().
      if (!s || buffer_.empty()) {
        buffer_.clear();
        fin_ = true;
        break;
      }
    }
    size_t cabe = std::min(maximo - pieza->size(), buffer_.size() - pos_);
    size_t salto = buffer_.find('\n', pos_);
    // The line feed must fit in the piece: with maximo 3 and "abc\n", cabe is 3 and 3 < 3 fails,
    // so "abc" comes back and "\n" comes on the next call.
    if (salto != std::string::npos && salto - pos_ < cabe) {
      pieza->append(buffer_, pos_, salto - pos_ + 1);
      pos_ = salto + 1;
      return true;
    }
    pieza->append(buffer_, pos_, cabe);
    pos_ += cabe;
  }
  return !pieza->empty();
}

}  // namespace qel::mail
