#include "unit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Locale-independent, correctly rounded fixed-point text.
QString fixedText(double value, int decimals)
{
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) {
        return QString::number(value, 'f', decimals);
    }
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

// For a number text out of the double range: true when it is too large
// (rather than too close to zero).
bool overflows(const char *first, const char *last)
{
    const char *e = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
    if (e != last) {
        return !(e + 1 != last && e[1] == '-');
    }
    return std::any_of(first, std::find(first, e, '.'), [](char c) { return c >= '1' && c <= '9'; });
}

// A plain decimal number (sign, digits, point, exponent) surrounded by
// optional white space; no "inf", "nan" or hexadecimal forms.
bool parseDecimal(const QString &text, double &result)
{
    const QByteArray latin = text.trimmed().toLatin1();
    const char *first = latin.constData();
    const char *last = first + latin.size();
    if (first == last) {
        return false;
    }
    bool negative = false;
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    if (first == last || !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '.')) {
        return false;
    }
    double value = 0.0;
    auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here: overflow gives infinity, underflow zero
        value = overflows(first, res.ptr) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc()) {
        return false;
    }
    if (res.ptr != last) {
        return false;
    }
    result = negative ? -value : value;
    return true;
}

} // namespace

QString Unit::ToString(double value, QString unit, QString prefixes, int precision)
{
    if (!std::isfinite(value)) {
        return "NaN";
    }
    if (value == 0.0) {
        return "0 " + unit;
    }
    QString sValue;
    if (value < 0) {
        sValue.append('-');
        value = -value;
    }
    // Truncation toward zero on purpose: small values keep a mantissa below 1.
    int d = static_cast<int>(std::log10(value) + 2);
    int i = prefixes.indexOf(' ');
    if (i < 0) {
        // Without a blank the set gives no base to scale from: show the value as it is.
        int decimals = d < 0 ? precision - 1 : std::max(precision - d + 1, 0);
        return sValue + fixedText(value, std::max(decimals, 0)) + ' ' + unit;
    }
    const int last = prefixes.size() - 1;
    while (d > 3 && i < last) {
        value /= 1000.0;
        d -= 3;
        i++;
    }
    while (d <= 1 && i > 0) {
        value *= 1000.0;
        d += 3;
        i--;
    }
    int decimals;
    if (d < 0) {
        decimals = precision - 1;
    } else {
        decimals = std::max(precision - d + 1, 0);
    }
    decimals = std::max(decimals, 0);
    sValue.append(fixedText(value, decimals));
    sValue.append(prefixes.at(i));
    sValue.append(unit);
    return sValue;
}

double Unit::FromString(QString string, QString unit, QString prefixes)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (string.isEmpty()) {
        return nan;
    }
    if (!unit.isEmpty() && string.endsWith(unit, Qt::CaseInsensitive)) {
        string.chop(unit.size());
    }
    if (string.isEmpty()) {
        return nan;
    }
    double factor = 1.0;
    const QChar lastChar = string.at(string.size() - 1);
    if (prefixes.contains(lastChar, Qt::CaseSensitive)) {
        factor = SIPrefixToFactor(lastChar.toLatin1());
        string.chop(1);
    }
    double value;
    if (!parseDecimal(string, value)) {
        return nan;
    }
    return value * factor;
}

double Unit::SIPrefixToFactor(char prefix)
{
    switch (prefix) {
    case 'f':
        return 1e-15;
    case 'p':
        return 1e-12;
    case 'n':
        return 1e-9;
    case 'u':
        return 1e-6;
    case 'm':
        return 1e-3;
    case ' ':
        return 1.0;
    case 'k':
        return 1e3;
    case 'M':
        return 1e6;
    case 'G':
        return 1e9;
    case 'T':
        return 1e12;
    case 'P':
        return 1e15;
    default:
        return 0.0;
    }
}
