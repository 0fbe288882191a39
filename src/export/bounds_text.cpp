/*
 * Writes doubles as short round-trip text, placing the decimal point itself from the digits and
 * exponent, and joins four such numbers into the text of a tile extent.
 */
#include "export/bounds_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

std::string shortest_number_text(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in scientific form, e.g. "1.26978e+02"; from it take the
    // digit string and the exponent and lay them out again.
    char buf[64];
    // Without a precision, to_chars yields the fewest digits that read back exactly, whatever the
    // locale. Negative zero keeps its sign here.
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, result.ptr);
    const size_t e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::atoi(sci.c_str() + e_pos + 1);

    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    // Position of the decimal point counted from the first digit.
    const int point = exponent + 1;
    // 0.0001 has exponent -4 and point -3, so it stays plain; 0.00001 has point -4 and becomes
    // 1e-05. At the other end 1e15 has point 16 and stays plain, while 1e16 has 17.
    if (point <= -4 || point > 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        const int magnitude = std::abs(exponent);
        out += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10)
            out += "0";
        out += std::to_string(magnitude);
        return out;
    }
    // 0.05 has digits "5" and point -1: one zero goes between "0." and the digits.
    if (point <= 0)
        return sign + "0." + std::string(size_t(-point), '0') + digits;
    // 120 has digits "12" and point 3: one zero fills up the whole part, giving "120.0".
    if (size_t(point) >= digits.size())
        return sign + digits + std::string(size_t(point) - digits.size(), '0') + ".0";
    return sign + digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
}

QString bounds_text(const TileExtent& e)
{
    return QString::fromStdString(shortest_number_text(e.left) + "," + shortest_number_text(e.bottom) + "," +
                                  shortest_number_text(e.right) + "," + shortest_number_text(e.top));
}
