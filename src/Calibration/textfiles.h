#ifndef TEXTFILES_H
#define TEXTFILES_H

// Reading the calibration's text files line by line without a huge line
// costing memory.

#include <cstddef>
#include <ios>
#include <istream>
#include <string>

// Reads up to and including the next line feed and keeps at most `limit`
// characters of the line, so that a huge line costs no more memory than a
// short one. `tooLong` tells whether characters were dropped. False, with the
// stream's fail bit set, when nothing was left to read.
inline bool boundedGetline(std::istream &in, std::string &line, size_t limit, bool &tooLong)
{
    line.clear();
    tooLong = false;
    std::istream::sentry ok(in, true);
    if (!ok) {
        return false;
    }
    bool any = false;
    try {
        auto *buffer = in.rdbuf();
        for (;;) {
            const auto c = buffer->sbumpc();
            if (std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())) {
                in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
                return any;
            }
            any = true;
            if (c == '\n') {
                return true;
            }
            if (line.size() < limit) {
                line.push_back(static_cast<char>(c));
            } else {
                tooLong = true;
            }
        }
    } catch (...) {
        // A read error of the file beneath, reported as the stream's bad bit.
        in.setstate(std::ios::badbit);
        return false;
    }
}

#endif // TEXTFILES_H
