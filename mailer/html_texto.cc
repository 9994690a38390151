/*
 * Turns an HTML body into plain text in a single left-to-right pass, in texto_de_html(). Runs of
 * text and decoded character references go to an Escritor, which collapses blanks and limits blank
 * lines. Each tag is classified by its lowercase name into a line break, a list marker, a rule, an
 * image's alt text or a link's address. Helper functions decode named or numeric references to
 * UTF-8, read an attribute from inside a tag, and find the closing tag of skipped elements while
 * ignoring case. No tree is built and tags need not balance.
 */
#include "html_texto.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace qel::mailer {
namespace {

std::string minusculas(std::string_view s) {
  std::string out(s);
  // Bytes go through unsigned char before tolower, which keeps bytes above 0x7F valid arguments.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Position of `aguja` (lowercase) in `pajar` from `desde`, case ignored.
size_t busca_sin_mayusculas(std::string_view pajar, std::string_view aguja, size_t desde) {
  // Only positions holding '<' are tried, because every needle here starts with "</". Only the
  // haystack is lowered, so the needle must already be lowercase.
  for (size_t p = pajar.find('<', desde); p != std::string_view::npos; p = pajar.find('<', p + 1)) {
    if (pajar.size() - p < aguja.size()) break;
    size_t k = 0;
    while (k < aguja.size() &&
           std::tolower(static_cast<unsigned char>(pajar[p + k])) == aguja[k]) {
      ++k;
    }
    if (k == aguja.size()) return p;
  }
  return std::string_view::npos;
}

void agrega_utf8(std::string& out, unsigned long cp) {
  // NUL, values above the Unicode range and surrogates become U+FFFD. Each code point then takes
  // one to four bytes by range: 0xF1 becomes 0xC3 0xB1.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The named references a Spanish-language body is likely to carry.
unsigned long entidad_con_nombre(std::string_view n) {
  // string_view: a name of another length is passed over without a
  // character compared.
  static constexpr std::pair<std::string_view, unsigned long> kEntidades[] = {
      {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
      {"apos", '\''},    {"nbsp", ' '},      {"aacute", 0xE1},  {"eacute", 0xE9},
      {"iacute", 0xED},  {"oacute", 0xF3},   {"uacute", 0xFA},  {"Aacute", 0xC1},
      {"Eacute", 0xC9},  {"Iacute", 0xCD},   {"Oacute", 0xD3},  {"Uacute", 0xDA},
      {"ntilde", 0xF1},  {"Ntilde", 0xD1},   {"uuml", 0xFC},    {"Uuml", 0xDC},
      {"agrave", 0xE0},  {"egrave", 0xE8},   {"ograve", 0xF2},  {"Agrave", 0xC0},
      {"Egrave", 0xC8},  {"ccedil", 0xE7},   {"Ccedil", 0xC7},  {"iexcl", 0xA1},
      {"iquest", 0xBF},  {"ordf", 0xAA},     {"ordm", 0xBA},    {"laquo", 0xAB},
      {"raquo", 0xBB},   {"middot", 0xB7},   {"deg", 0xB0},     {"copy", 0xA9},
      {"reg", 0xAE},     {"euro", 0x20AC},   {"hellip", 0x2026}, {"mdash", 0x2014},
      {"ndash", 0x2013}, {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"ldquo", 0x201C},
      {"rdquo", 0x201D}, {"bull", 0x2022},   {"trade", 0x2122}, {"pound", 0xA3},
  };
  // The search is linear and case-sensitive, so "Ntilde" and "ntilde" differ. An unknown name
  // returns 0, which the caller treats as no reference. nbsp maps to a plain space, which the
  // Escritor then collapses.
  for (const auto& [nombre, cp] : kEntidades) {
    if (n == nombre) return cp;
  }
  return 0;
}

// Longest reference decoded, from '&' to ';' inclusive ("&#x010FFFF;").
constexpr size_t kLargoMaxReferencia = 11;

// Decodes the reference at html[i] ('&'); appends it and returns the
// position after it, or appends '&' alone when it is no reference.
size_t referencia(std::string_view html, size_t i, std::string& out) {
  // Only as far as a reference can reach: a text of bare '&' would
  // otherwise be searched to its end once per '&'.
  size_t fin = html.substr(i, kLargoMaxReferencia).find(';');
  // The ';' must fall within 11 characters of '&'. "&#x010FFFF;" is exactly 11 and decodes;
  // "&#x0010FFFF;" is 12 and stays as text.
  if (fin != std::string_view::npos) {
    fin += i;
    std::string_view cuerpo = html.substr(i + 1, fin - i - 1);
    unsigned long cp = 0;
    // A lone "#" fails the size check and falls to the named lookup, which finds nothing.
    if (cuerpo.size() > 1 && cuerpo[0] == '#') {
      bool hex = cuerpo[1] == 'x' || cuerpo[1] == 'X';
      std::string digitos(cuerpo.substr(hex ? 2 : 1));
      char* resto = nullptr;
      // The end pointer rejects leftovers, as in "&#12a;", and empty digits, as in "&#x;". Either
      // way only the '&' is emitted.
      cp = digitos.empty() ? 0 : std::strtoul(digitos.c_str(), &resto, hex ? 16 : 10);
      if (digitos.empty() || *resto != '\0') return out += '&', i + 1;
      // "&#0;" becomes U+FFFD rather than being taken for a failed lookup.
      if (cp == 0) cp = 0xFFFD;
    } else {
      cp = entidad_con_nombre(cuerpo);
    }
    if (cp != 0) {
      agrega_utf8(out, cp);
      return fin + 1;
    }
  }
  // Scanning resumes just after the '&', so the rest of a non-reference is copied as ordinary
  // text.
  out += '&';
  return i + 1;
}

// Value of attribute `nombre` in the inside of a tag ("a href=... class=..").
std::string atributo(std::string_view tag, std::string_view nombre) {
  // The name is searched in a lowercase copy and the value is cut from the original tag, so the
  // value keeps its case; the positions match because the copy has the same length.
  std::string bajo = minusculas(tag);
  size_t pos = 0;
  while ((pos = bajo.find(nombre, pos)) != std::string::npos) {
    // A match counts only after whitespace and when followed by optional blanks and '=', so
    // "data-alt=" or a bare "alt" is passed over.
    bool inicio = pos > 0 && std::isspace(static_cast<unsigned char>(bajo[pos - 1]));
    size_t k = pos + nombre.size();
    while (k < bajo.size() && std::isspace(static_cast<unsigned char>(bajo[k]))) ++k;
    if (!inicio || k >= bajo.size() || bajo[k] != '=') {
      pos += nombre.size();
      continue;
    }
    ++k;
    while (k < bajo.size() && std::isspace(static_cast<unsigned char>(bajo[k]))) ++k;
    // An '=' at the end of the tag gives an empty value.
    if (k >= tag.size()) return {};
    std::string_view valor;
    // A quoted value runs to the matching quote, or to the end when unclosed; an unquoted one runs
    // to the next blank.
    if (tag[k] == '"' || tag[k] == '\'') {
      size_t cierre = tag.find(tag[k], k + 1);
      if (cierre == std::string_view::npos) cierre = tag.size();
      valor = tag.substr(k + 1, cierre - k - 1);
    } else {
      size_t fin = k;
      while (fin < tag.size() && !std::isspace(static_cast<unsigned char>(tag[fin]))) ++fin;
      valor = tag.substr(k, fin - k);
    }
    std::string decodificado;
    // References in the value are decoded, so "a=1&amp;b=2" gives "a=1&b=2".
    for (size_t j = 0; j < valor.size();) {
      if (valor[j] == '&') {
        j = referencia(valor, j, decodificado);
      } else {
        decodificado += valor[j++];
      }
    }
    return decodificado;
  }
  return {};
}

// Accumulates the output. A run of blanks becomes one pending space, written only before the next
// visible character and never at the start of a line.
class Escritor {
 public:
  void texto(std::string_view t) {
    for (char c : t) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
        blanco_ = true;
      } else {
        // Leading blanks, and blanks right after a line break, are dropped.
        if (blanco_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
        blanco_ = false;
        out_ += c;
      }
    }
  }
  // Ends the current line; `vacias` blank lines at most before the next text.
  void salto(int vacias = 0) {
    blanco_ = false;
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    if (out_.empty()) return;
    size_t finales = 0;
    while (finales < out_.size() && out_[out_.size() - 1 - finales] == '\n') ++finales;
    while (finales < static_cast<size_t>(vacias) + 1) {
      out_ += '\n';
      ++finales;
    }
  }
  std::string termina() {
    salto();
    // The output is trimmed to a single final '\n': "Uno\n\n" becomes "Uno\n". An empty output
    // stays empty.
    while (out_.size() >= 2 && out_[out_.size() - 1] == '\n' && out_[out_.size() - 2] == '\n') {
      out_.pop_back();
    }
    return std::move(out_);
  }

 private:
  std::string out_;
  bool blanco_ = false;
};

bool en_lista(std::string_view nombre, std::initializer_list<std::string_view> lista) {
  return std::find(lista.begin(), lista.end(), nombre) != lista.end();
}

}  // namespace

std::string texto_de_html(std::string_view html) {
  Escritor w;
  std::string enlace;
  std::string texto_enlace;
  bool en_enlace = false;
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '&') {
      std::string t;
      // The reference is decoded into t, so the same text reaches both the writer and the link
      // text.
      i = referencia(html, i, t);
      w.texto(t);
      if (en_enlace) texto_enlace += t;
      continue;
    }
    if (c != '<') {
      // Plain text runs whole up to the next '<' or '&'.
      size_t fin = html.find_first_of("<&", i);
      if (fin == std::string_view::npos) fin = html.size();
      w.texto(html.substr(i, fin - i));
      if (en_enlace) texto_enlace.append(html.substr(i, fin - i));
      i = fin;
      continue;
    }
    if (html.substr(i, 4) == "<!--") {
      // Comments are skipped whole, tags inside included; an unclosed comment ends the scan.
      size_t fin = html.find("-->", i + 4);
      i = fin == std::string_view::npos ? html.size() : fin + 3;
      continue;
    }
    size_t fin = html.find('>', i);
    if (fin == std::string_view::npos) {
      // A '<' with no '>' after it is written literally, so "sin cerrar <b" survives.
      w.texto(html.substr(i));
      break;
    }
    std::string_view dentro = html.substr(i + 1, fin - i - 1);
    i = fin + 1;
    bool cierre = !dentro.empty() && dentro[0] == '/';
    if (cierre) dentro.remove_prefix(1);
    size_t largo = 0;
    while (largo < dentro.size() && std::isalnum(static_cast<unsigned char>(dentro[largo]))) ++largo;
    std::string nombre = minusculas(dentro.substr(0, largo));
    if (nombre.empty()) continue;  // <!DOCTYPE>, <?xml?> and stray '<'

    if (!cierre && en_lista(nombre, {"head", "script", "style", "title"})) {
      // Their contents are not for the reader; skip to the closing tag.
      size_t cierra = busca_sin_mayusculas(html, "</" + nombre, i);
      if (cierra == std::string_view::npos) break;
      size_t mayor = html.find('>', cierra);
      i = mayor == std::string_view::npos ? html.size() : mayor + 1;
      continue;
    }
    if (nombre == "br") {
      // Both opening and closing tags break the line; the blocks below differ only in whether they
      // leave a blank line.
      w.salto();
    } else if (en_lista(nombre, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "table", "ul", "ol",
                                 "blockquote", "pre"})) {
      w.salto(1);
    } else if (en_lista(nombre, {"div", "tr", "section", "article", "header", "footer",
                                 "center", "dl", "dt", "dd", "address", "form"})) {
      w.salto();
    } else if (nombre == "li" && !cierre) {
      w.salto();
      w.texto("- ");
    } else if (nombre == "hr") {
      w.salto();
      w.texto("----------");
      w.salto();
    } else if ((nombre == "td" || nombre == "th") && cierre) {
      w.texto(" ");
    } else if (nombre == "img" && !cierre) {
      std::string alt = atributo(dentro, "alt");
      if (!alt.empty()) w.texto(" " + alt + " ");
    } else if (nombre == "a") {
      // A nested opening <a> replaces the stored address and restarts the link text.
      if (!cierre) {
        enlace = atributo(dentro, "href");
        texto_enlace.clear();
        en_enlace = true;
      } else if (en_enlace) {
        en_enlace = false;
        // Fragments, "javascript:" links and empty addresses are not shown. "mailto:" is stripped
        // before the comparison, so a mail link whose text is its own address adds nothing.
        bool util = !enlace.empty() && enlace[0] != '#' &&
                    minusculas(enlace.substr(0, 11)) != "javascript:";
        if (minusculas(enlace.substr(0, 7)) == "mailto:") enlace.erase(0, 7);
        if (util && enlace != texto_enlace) w.texto(" (" + enlace + ")");
      }
    }
  }
  std::string out = w.termina();
  // This guarantees a final LF even for empty input, which gives "\n".
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

}  // namespace qel::mailer
