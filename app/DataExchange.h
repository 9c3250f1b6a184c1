// The dialogs' data exchange: numbers written and read the way the framework's exchange does it
// ("%d", and "%g" for floats: 6 significant digits), read without regard to the locale.
#pragma once

#include <QString>

namespace tesel::app {

QString formatInt(int value);
QString formatFloat(float value);

// A decimal integer with optional sign and surrounding blanks, within the range of int.
bool parseInt(const QString& text, int& value);
// A decimal floating-point number (point as separator, optional exponent) with surrounding
// blanks; its value must be a finite float.
bool parseFloat(const QString& text, float& value);

extern const char* const kEnterInteger;  // "Enter an integer."
extern const char* const kEnterNumber;   // "Enter a number."

}  // namespace tesel::app
