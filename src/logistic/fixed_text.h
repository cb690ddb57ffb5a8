#pragma once

#include <string>

namespace tavelo::logistic {

// The text printf's "%f" writes for value in the C locale: six digits after
// a decimal point, no exponent. printf itself follows the process's locale,
// which a program or its GUI toolkit may set to one with a decimal comma,
// and these texts are read like Python's own, which never change with it.
std::string fixed_text(double value);

}  // namespace tavelo::logistic
