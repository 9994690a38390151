// The plain-text alternative of an HTML body.
#ifndef QEL_MAILER_HTML_TEXTO_H_
#define QEL_MAILER_HTML_TEXTO_H_

#include <string>
#include <string_view>

namespace qel::mailer {

// Readable text for a reader that shows no HTML: tags dropped (with the
// contents of head, script and style), block elements and <br> turned into
// line breaks, list items into "- " lines, a link's address written after
// its text, image alt texts kept, character references decoded to UTF-8,
// runs of blanks collapsed. Lines end in LF; the text ends with one.
std::string texto_de_html(std::string_view html);

}  // namespace qel::mailer

#endif  // QEL_MAILER_HTML_TEXTO_H_
