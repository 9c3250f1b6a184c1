#include "app/DataExchange.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace tesel::app {

const char* const kEnterInteger = "Enter an integer.";
const char* const kEnterNumber = "Enter a number.";

namespace {

// The text without surrounding blanks and without a leading '+', as Latin-1; false when it
// holds anything else than plain ASCII.
bool trimmed(const QString& text, std::string& out) {
    const QString t = text.trimmed();
    for (QChar c : t)
        if (c.unicode() > 127) return false;
    out = t.toStdString();
    if (!out.empty() && out[0] == '+') {
        out.erase(0, 1);
        if (!out.empty() && (out[0] == '-' || out[0] == '+')) return false;
    }
    return !out.empty();
}

}  // namespace

QString formatInt(int value) {
    return QString::asprintf("%d", value);
}

QString formatFloat(float value) {
    return QString::asprintf("%.*g", 6, double(value));
}

bool parseInt(const QString& text, int& value) {
    std::string s;
    if (!trimmed(text, s)) return false;
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    value = v;
    return true;
}

bool parseFloat(const QString& text, float& value) {
    std::string s;
    if (!trimmed(text, s)) return false;
    // Only digits, one point, a sign and an exponent: no "inf", "nan" or hexadecimal forms.
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == 'e' || c == 'E'))
            return false;
    double d = 0;
    const auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    const float f = static_cast<float>(d);
    if (!std::isfinite(f)) return false;
    value = f;
    return true;
}

}  // namespace tesel::app
