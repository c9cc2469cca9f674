#ifndef SUPPORT_LINEENDS_H
#define SUPPORT_LINEENDS_H

// Text files of other systems: the same text with other line ends.

#include <string>

// The text with every LF replaced by `lineEnd` (CR, CR LF, ...).
inline std::string withLineEnds(const std::string &text, const std::string &lineEnd)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

#endif // SUPPORT_LINEENDS_H
