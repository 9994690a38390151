/*
 * Rewrites batches written in the server's dialect into text the embedded engine accepts, with a
 * small character scanner shared by every rewrite. salta_opaco recognises quoted text, bracketed
 * names and comments, so that each rewrite copies them unchanged. palabra_en matches a lowercase
 * word only at word boundaries. Each rewrite returns a new string, parte_lote splits a batch into
 * statements, and primera_palabra, resto and nombre_limpio pick single statements apart.
 * sustituye_primera_columna uses busca_fuera to find the end of the first select item at
 * parenthesis depth 0.
 */
#include "db/dialecto.h"

#include <cctype>

namespace qel::db::dialecto {
namespace {

bool blanco(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
// '@', '#' and '$' count as word characters, so "@@identity" and "#t" are single words.
bool de_palabra(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '@' || c == '#' ||
         c == '$';
}
char minuscula(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// When `i` starts a quoted text, a bracketed name or a comment, the index
// just after it (the end of the text when it is not closed); otherwise `i`.
size_t salta_opaco(std::string_view s, size_t i) {
  // Callers must pass i < s.size(); the function reads s[i] unchecked.
  const char c = s[i];
  if (c == '\'' || c == '"') {
    for (size_t j = i + 1; j < s.size(); ++j) {
      if (s[j] == c) {
        if (j + 1 < s.size() && s[j + 1] == c) {  // a doubled quote stays inside
          ++j;
          continue;
        }
        return j + 1;
      }
    }
    return s.size();
  }
  // Brackets have no escape: the first ']' ends the name.
  if (c == '[') {
    size_t j = s.find(']', i + 1);
    return j == std::string_view::npos ? s.size() : j + 1;
  }
  // A line comment takes its newline with it.
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    size_t j = s.find('\n', i);
    return j == std::string_view::npos ? s.size() : j + 1;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    size_t j = s.find("*/", i + 2);
    return j == std::string_view::npos ? s.size() : j + 2;
  }
  return i;
}

// Only `s` is lower-cased, so `palabra` must already be lowercase. The match fails when a word
// character touches either end; for example, "x@@identity" does not match "@@identity" at index 1.
bool palabra_en(std::string_view s, size_t i, std::string_view palabra) {
  if (i + palabra.size() > s.size()) return false;
  if (i > 0 && de_palabra(s[i - 1])) return false;
  for (size_t k = 0; k < palabra.size(); ++k) {
    if (minuscula(s[i + k]) != palabra[k]) return false;
  }
  return i + palabra.size() == s.size() || !de_palabra(s[i + palabra.size()]);
}

// Length of "( nolock )" at `i`, or 0.
size_t largo_nolock(std::string_view s, size_t i) {
  // Blanks are allowed on both sides of the word: "( nolock )" gives 10.
  if (s[i] != '(') return 0;
  size_t j = i + 1;
  while (j < s.size() && blanco(s[j])) ++j;
  if (!palabra_en(s, j, "nolock")) return 0;
  j += 6;
  while (j < s.size() && blanco(s[j])) ++j;
  if (j >= s.size() || s[j] != ')') return 0;
  return j + 1 - i;
}

// Calls `f(j, nivel)` at each position from `desde` that is outside quoted
// texts, bracketed names and comments, `nivel` being the depth of
// parentheses there, until `f` returns true; that position, or npos.
template <class F>
size_t busca_fuera(std::string_view s, size_t desde, F f) {
  int nivel = 0;
  for (size_t j = desde; j < s.size();) {
    size_t k = salta_opaco(s, j);
    if (k != j) {
      j = k;
      continue;
    }
    // The level changes before `f` sees the character, so '(' is reported one level deeper and ')'
    // at the outer level; unbalanced text can drive the level below 0.
    if (s[j] == '(') ++nivel;
    if (s[j] == ')') --nivel;
    if (f(j, nivel)) return j;
    ++j;
  }
  return std::string_view::npos;
}

std::string_view recorta(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && blanco(s[a])) ++a;
  while (b > a && blanco(s[b - 1])) --b;
  return s.substr(a, b - a);
}

}  // namespace

std::string quita_nolock(std::string_view lote) {
  std::string out;
  out.reserve(lote.size());
  for (size_t i = 0; i < lote.size();) {
    size_t fin = salta_opaco(lote, i);
    if (fin != i) {
      out.append(lote.substr(i, fin - i));
      i = fin;
      continue;
    }
    // The hint becomes one space. A whole-word "with" before it is cut from the output along with
    // the blanks after it, while the blank before "with" is kept. For example, "from t with (
    // nolock ) where" becomes "from t" followed by three spaces and "where".
    if (size_t n = largo_nolock(lote, i)) {
      // "with (nolock)": the keyword goes with its hint.
      size_t k = out.size();
      while (k > 0 && blanco(out[k - 1])) --k;
      if (k >= 4 && palabra_en(out, k - 4, "with")) out.resize(k - 4);
      out.push_back(' ');
      i += n;
      continue;
    }
    out.push_back(lote[i++]);
  }
  return out;
}

std::string binarios_como_blob(std::string_view lote) {
  std::string out;
  out.reserve(lote.size());
  for (size_t i = 0; i < lote.size();) {
    size_t fin = salta_opaco(lote, i);
    if (fin != i) {
      out.append(lote.substr(i, fin - i));
      i = fin;
      continue;
    }
    // Only at the start of a word: in "c0x1" the 'c' in front keeps it unchanged.
    if (lote[i] == '0' && i + 1 < lote.size() && (lote[i + 1] == 'x' || lote[i + 1] == 'X') &&
        (i == 0 || !de_palabra(lote[i - 1]))) {
      size_t j = i + 2;
      while (j < lote.size() && std::isxdigit(static_cast<unsigned char>(lote[j]))) ++j;
      // When a word character follows the digits, as in "0x1g", the text is copied unchanged one
      // character at a time. "0x" gives X'' and "0xabc" gives X'0abc'.
      if (j == lote.size() || !de_palabra(lote[j])) {
        std::string_view hex = lote.substr(i + 2, j - i - 2);
        out += "X'";
        if (hex.size() % 2) out.push_back('0');  // the server pads an odd digit count
        out += hex;
        out.push_back('\'');
        i = j;
        continue;
      }
    }
    out.push_back(lote[i++]);
  }
  return out;
}

std::string identidad_como_rowid(std::string_view lote) {
  constexpr std::string_view kRowid = "last_insert_rowid()";
  std::string out;
  out.reserve(lote.size());
  for (size_t i = 0; i < lote.size();) {
    size_t fin = salta_opaco(lote, i);
    if (fin != i) {
      out.append(lote.substr(i, fin - i));
      i = fin;
      continue;
    }
    // palabra_en takes '@' for a letter of the word: "@@identity" is one word.
    if (palabra_en(lote, i, "@@identity")) {
      out += kRowid;
      // 10 is the length of "@@identity".
      i += 10;
      continue;
    }
    // Only the call form with empty parentheses, blanks allowed, is rewritten; a bare
    // "scope_identity" is copied as it stands. 14 is the word's length.
    if (palabra_en(lote, i, "scope_identity")) {
      size_t j = i + 14;
      while (j < lote.size() && blanco(lote[j])) ++j;
      if (j < lote.size() && lote[j] == '(') {
        ++j;
        while (j < lote.size() && blanco(lote[j])) ++j;
        if (j < lote.size() && lote[j] == ')') {
          out += kRowid;
          i = j + 1;
          continue;
        }
      }
    }
    out.push_back(lote[i++]);
  }
  return out;
}

std::vector<std::string> parte_lote(std::string_view lote) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  // The loop runs to i == size, so the last statement still counts when it has no ';'.
  for (size_t i = 0; i <= lote.size();) {
    if (i < lote.size()) {
      size_t fin = salta_opaco(lote, i);
      if (fin != i) {
        i = fin;
        continue;
      }
    }
    if (i == lote.size() || lote[i] == ';') {
      std::string_view parte = recorta(lote.substr(inicio, i - inicio));
      // Blank pieces, as between ";;", are dropped; a piece made only of a comment is kept.
      if (!parte.empty()) partes.emplace_back(parte);
      inicio = i + 1;
    }
    ++i;
  }
  return partes;
}

std::string primera_palabra(std::string_view sentencia) {
  std::string_view s = recorta(sentencia);
  std::string p;
  for (char c : s) {
    // Stops at the first non-word character, so a statement that opens with '(' gives "".
    if (!de_palabra(c)) break;
    p.push_back(minuscula(c));
  }
  return p;
}

std::string resto(std::string_view sentencia) {
  std::string_view s = recorta(sentencia);
  size_t i = 0;
  while (i < s.size() && de_palabra(s[i])) ++i;
  return std::string(recorta(s.substr(i)));
}

std::string nombre_limpio(std::string_view nombre) {
  std::string_view s = recorta(nombre);
  // One pair is stripped, and only when both ends match: "[a" stays unchanged.
  if (s.size() >= 2 &&
      ((s.front() == '[' && s.back() == ']') || (s.front() == '"' && s.back() == '"') ||
       (s.front() == '\'' && s.back() == '\''))) {
    s = s.substr(1, s.size() - 2);
  }
  return std::string(s);
}

std::string sustituye_primera_columna(std::string_view consulta, std::string_view sustituto,
                                      std::string* calificador) {
  size_t i = 0;
  while (i < consulta.size() && blanco(consulta[i])) ++i;
  // Every early return below leaves `calificador` untouched.
  if (!palabra_en(consulta, i, "select")) return {};
  i += 6;
  while (i < consulta.size() && blanco(consulta[i])) ++i;
  if (palabra_en(consulta, i, "distinct") || palabra_en(consulta, i, "all") ||
      palabra_en(consulta, i, "top")) {
    return {};
  }
  const size_t inicio = i;
  // The first item ends at a top-level ',' or the word "from", so the commas inside "substr(a, 1,
  // 2)" do not end it.
  const size_t fin = busca_fuera(consulta, i, [&](size_t j, int nivel) {
    return nivel == 0 && (consulta[j] == ',' || palabra_en(consulta, j, "from"));
  });
  // npos when neither follows the item, as in "select 1".
  if (fin == std::string_view::npos || fin == inicio) return {};
  // A compound query, or an ORDER BY / GROUP BY naming an item by its
  // position, would mean something else once the first item is replaced.
  bool en_by = false;  // within the terms of an ORDER BY or GROUP BY
  // The scan starts at `fin` with depth 0, so a UNION or EXCEPT inside a subquery is at depth 1 or
  // more and is ignored. Example: "order by b desc, 1": "by" sets en_by, and the ',' is then
  // followed by the digit 1, so the query is rejected.
  auto cambia_sentido = [&](size_t j, int nivel) {
    if (nivel != 0) return false;
    if (palabra_en(consulta, j, "union") || palabra_en(consulta, j, "intersect") ||
        palabra_en(consulta, j, "except")) {
      return true;
    }
    // HAVING or LIMIT ends the BY terms, so the comma in "limit 5, 10" is not taken for a
    // position.
    if (palabra_en(consulta, j, "having") || palabra_en(consulta, j, "limit")) en_by = false;
    const bool by = palabra_en(consulta, j, "by");
    if (by) en_by = true;
    if (!by && !(en_by && consulta[j] == ',')) return false;
    size_t d = j + (by ? 2 : 1);
    while (d < consulta.size() && blanco(consulta[d])) ++d;
    return d < consulta.size() && std::isdigit(static_cast<unsigned char>(consulta[d])) != 0;
  };
  if (busca_fuera(consulta, fin, cambia_sentido) != std::string_view::npos) return {};
  std::string_view item = recorta(consulta.substr(inicio, fin - inicio));
  // "alias.column" keeps its alias, so that a join still names one table.
  std::string prefijo;
  size_t p = 0;
  // Either a bracketed or double-quoted name, or a plain word, is measured as the possible alias.
  if (p < item.size() && (item[p] == '[' || item[p] == '"')) {
    p = salta_opaco(item, p);
  } else {
    while (p < item.size() && de_palabra(item[p])) ++p;
  }
  // "c.IMAGEN" gives "c.". A plain "TEXTO1" has no '.' after it and gives "".
  if (p > 0 && p < item.size() && item[p] == '.') prefijo = std::string(item.substr(0, p + 1));
  if (calificador) *calificador = prefijo;
  std::string out(consulta.substr(0, inicio));
  out += prefijo;
  out += sustituto;
  // The tail starts at the ',' or "from", so the space keeps them apart from the substitute, as in
  // "c._rowid_ , c.x".
  out.push_back(' ');
  out += consulta.substr(fin);
  return out;
}

}  // namespace qel::db::dialecto
