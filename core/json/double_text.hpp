#pragma once
// The decimal text of a double, shared by the JSON writer (exponent with "+") and the readers' error
// messages (without), so that the two spellings differ only in that sign. Pure.

#include <string>

namespace harlune {

// Appends the finite double v as the shortest decimal text that reads back as v. With e the decimal
// exponent of the first significant digit: zero is "0.0" ("-0.0" when negative); e in [-5, 15] gives
// plain notation with at least one fractional digit ("64.0", "2.5", "0.001"); otherwise one digit,
// a point and the further digits when there are any, "e", then the exponent, with a "+" before a
// positive exponent only when exponent_plus is set ("1.8446744073709552e+19" / "1.8446744073709552e19",
// "5e-7"). Precondition: v is finite.
void append_double_text(std::string& out, double v, bool exponent_plus);

}  // namespace harlune
