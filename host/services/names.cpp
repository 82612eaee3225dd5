// Names from the module's code page as UTF-8, for the outputs and summaries.
#include <cstdint>
#include <string>

#include "host/services/object_model.h"

namespace standin {

std::string to_utf8(const std::string& text) {
    std::string out;
    const unsigned char* s = (const unsigned char*)text.data();
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; k++) valid = (s[i + k] & 0xC0) == 0x80;
        if (valid && len > 1) {
            // Overlong forms and surrogates are not UTF-8 either.
            uint32_t cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; k++) cp = (cp << 6) | (s[i + k] & 0x3F);
            static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (valid) {
            out.append(text, i, len);
            i += len;
        } else {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
            i++;
        }
    }
    return out;
}

}  // namespace standin
