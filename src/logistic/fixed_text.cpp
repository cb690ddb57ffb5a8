/*
 * Formats a double through a string stream that carries its own locale, leaving the process-wide
 * locale untouched.
 */
#include "logistic/fixed_text.h"

#include <iomanip>
#include <ios>
#include <locale>
#include <sstream>

namespace tavelo::logistic {

std::string fixed_text(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(6) << value;
    return text.str();
}

}  // namespace tavelo::logistic
