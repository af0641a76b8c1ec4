/*
 * Turns a finite double into the shortest text that reads back as it. to_chars supplies scientific
 * digits, which are split into bare digits and a decimal exponent and then laid out in plain or
 * exponent form.
 */
#include "core/json/double_text.hpp"

#include <charconv>
#include <cmath>

namespace harlune {

void append_double_text(std::string& out, double v, bool exponent_plus) {
    if (v == 0) {
        out.append(std::signbit(v) ? "-0.0" : "0.0");
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = r.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[20];
    int nd = 0;
    // The point is dropped, so 2.5e+01 gives digits "25" and nd 2.
    for (; p != end && *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    ++p;  // 'e'
    bool neg_exp = *p == '-';
    ++p;  // sign
    int exp = 0;
    std::from_chars(p, end, exp);
    if (neg_exp) exp = -exp;

    // 1e-03 gives "0.", two zeros and "1", which is "0.001". For 6.4e+01, nd 2 is at most exp+1,
    // giving "64.0". 2.5e+00 splits after one digit into "2.5".
    if (exp >= -5 && exp <= 15) {
        if (exp < 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits, static_cast<std::size_t>(nd));
        } else if (nd <= exp + 1) {
            out.append(digits, static_cast<std::size_t>(nd));
            out.append(static_cast<std::size_t>(exp + 1 - nd), '0');
            out.append(".0");
        } else {
            out.append(digits, static_cast<std::size_t>(exp + 1));
            out.push_back('.');
            out.append(digits + exp + 1, static_cast<std::size_t>(nd - exp - 1));
        }
        return;
    }
    // from_chars dropped the leading zero of to_chars' exponent, so 5e-07 is written "5e-7".
    out.push_back(digits[0]);
    if (nd > 1) {
        out.push_back('.');
        out.append(digits + 1, static_cast<std::size_t>(nd - 1));
    }
    out.push_back('e');
    if (neg_exp) {
        out.push_back('-');
    } else if (exponent_plus) {
        out.push_back('+');
    }
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, neg_exp ? -exp : exp);
    out.append(eb, er.ptr);
}

}  // namespace harlune
