#include "util/utf8.hpp"

#include <locale.h>
#include <wctype.h>

namespace util::utf8 {

namespace {

// C.UTF-8 carries the full Unicode one-to-one case tables whatever the user's locale is.
locale_t unicode_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

char32_t map_case(char32_t c, bool upper) {
    const locale_t locale = unicode_locale();
    if (locale == static_cast<locale_t>(nullptr)) {
        if (upper && c >= 'a' && c <= 'z') return c - 32;
        if (!upper && c >= 'A' && c <= 'Z') return c + 32;
        return c;
    }
    const wint_t w = static_cast<wint_t>(c);
    return static_cast<char32_t>(upper ? towupper_l(w, locale) : towlower_l(w, locale));
}

}  // namespace util::utf8
