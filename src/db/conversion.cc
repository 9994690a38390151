/*
 * Turns one value, held as the library stores it, into character text in a caller's buffer.
 * Character types are copied byte for byte. Binary types become lower-case hex. One-, two-, four-
 * and eight-byte integers and eight-byte floats are printed in decimal. A destination that is not
 * a character type, or a source type outside these, is reported as a conversion that does not
 * exist. Text that does not fit is reported as an overflow, and both failures return -1.
 */
#include "db/conversion.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/dblib.h"

namespace qel::db::conversion {
namespace {

bool es_caracter(int tipo) { return tipo == kSqlChar || tipo == kSqlVarChar || tipo == kSqlText; }
bool es_binario(int tipo) {
  return tipo == kSqlBinary || tipo == kSqlVarBinary || tipo == kSqlImage;
}

// Integers arrive in the machine's order, as the library stores them.
bool entero(int tipo, const unsigned char* src, int srclen, std::int64_t* v) {
  switch (tipo) {
    // src[0] is unsigned, so a one-byte integer reads as 0 to 255.
    case kSqlInt1:
      if (srclen < 1) return false;
      *v = src[0];
      return true;
    case kSqlInt2: {
      if (srclen < 2) return false;
      std::int16_t x;
      std::memcpy(&x, src, sizeof x);
      *v = x;
      return true;
    }
    case kSqlInt4: {
      if (srclen < 4) return false;
      std::int32_t x;
      std::memcpy(&x, src, sizeof x);
      *v = x;
      return true;
    }
    case kSqlInt8: {
      if (srclen < 8) return false;
      std::memcpy(v, src, sizeof *v);
      return true;
    }
    default:
      return false;
  }
}

// err_handler in consulta.cc answers kSybEcofl with kIntCancel rather than ending the process, so
// carga_columnas sees -1 and leaves that slot's text empty.
int desborda(backend::Conexion* c) {
  backend::AvisaError(c, kExConversion, kSybEcofl, kDbNoErr,
                      "Data-conversion resulted in overflow.", nullptr);
  return -1;
}

int copia(backend::Conexion* c, const char* text, size_t n, unsigned char* dest, int destlen) {
  if (n > static_cast<size_t>(destlen)) return desborda(c);
  std::memcpy(dest, text, n);
  return static_cast<int>(n);
}

}  // namespace

int Convierte(backend::Conexion* c, int srctype, const unsigned char* src, int srclen, int desttype,
              unsigned char* dest, int destlen) {
  if (!es_caracter(desttype) || !dest || destlen < 0) {
    backend::AvisaError(c, kExProgram, kSybErdcn, kDbNoErr,
                        "Requested data-conversion does not exist.", nullptr);
    return -1;
  }
  // A NULL or empty value converts to no characters and is not an error.
  if (!src || srclen <= 0) return 0;
  if (es_caracter(srctype)) {
    return copia(c, reinterpret_cast<const char*>(src), static_cast<size_t>(srclen), dest, destlen);
  }
  if (es_binario(srctype)) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Two hex digits per byte: the bytes 0xAB 0x01 become "ab01", so n is 4 and a destlen of 3
    // overflows.
    size_t n = static_cast<size_t>(srclen) * 2;
    if (n > static_cast<size_t>(destlen)) return desborda(c);
    for (int i = 0; i < srclen; ++i) {
      dest[2 * i] = static_cast<unsigned char>(kHex[src[i] >> 4]);
      dest[2 * i + 1] = static_cast<unsigned char>(kHex[src[i] & 0xf]);
    }
    return static_cast<int>(n);
  }
  // 32 characters hold any int64 in decimal (at most 20) and the shortest round-trip form of any
  // double.
  char texto[32];
  std::int64_t v = 0;
  if (entero(srctype, src, srclen, &v)) {
    auto r = std::to_chars(texto, texto + sizeof texto, v);
    return copia(c, texto, static_cast<size_t>(r.ptr - texto), dest, destlen);
  }
  // A float shorter than eight bytes falls through to the "does not exist" report below, not to an
  // overflow.
  if (srctype == kSqlFlt8 && srclen >= 8) {
    double d;
    std::memcpy(&d, src, sizeof d);
    auto r = std::to_chars(texto, texto + sizeof texto, d);
    return copia(c, texto, static_cast<size_t>(r.ptr - texto), dest, destlen);
  }
  backend::AvisaError(c, kExProgram, kSybErdcn, kDbNoErr,
                      "Requested data-conversion does not exist.", nullptr);
  return -1;
}

}  // namespace qel::db::conversion
