// The dialogs' number exchange: what is written, and what is read or refused.
#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>

#include "app/DataExchange.h"

namespace tesel::app {
namespace {

// Six digits hide the error of a float such as 0.2f, and round 1234567 to 1.23457e+06.
TEST(DataExchange, WritesIntegersAndSixSignificantDigits) {
    EXPECT_EQ(formatInt(50), "50");
    EXPECT_EQ(formatInt(-7), "-7");
    EXPECT_EQ(formatFloat(0.2f), "0.2");
    EXPECT_EQ(formatFloat(1.0f / 3.0f), "0.333333");
    EXPECT_EQ(formatFloat(1234567.0f), "1.23457e+06");
    EXPECT_EQ(formatFloat(-0.5f), "-0.5");
}

TEST(DataExchange, ReadsTheSameWhateverTheLocale) {
    // The default locale belongs to the whole process; it is kept here and restored at the end for
    // later tests.
    const QLocale before;
    // Spanish writes a decimal comma, so a reader that followed the locale would take "0,25" and
    // refuse "0.25".
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    float f = 0;
    EXPECT_TRUE(parseFloat(QStringLiteral("0.25"), f));
    EXPECT_EQ(f, 0.25f);
    EXPECT_FALSE(parseFloat(QStringLiteral("0,25"), f));
    EXPECT_EQ(formatFloat(0.25f), "0.25");
    QLocale::setDefault(before);
}

// The limit is the largest 32-bit int: 2147483647 is read and one more is refused. Spaces around a
// number are allowed, but not text after it.
TEST(DataExchange, IntegersAsTheExchangeReadsThem) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"50", true, 50},
        {"  -3 ", true, -3},
        {"+8", true, 8},
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"abc", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"1.5", false, 0},
        {"12abc", false, 0},
        {"0x10", false, 0},
        {"2147483648", false, 0},
        {"+-1", false, 0},
        {"１２", false, 0},
    };
    for (const Case& c : cases) {
        // No case has this value, so any write to v shows.
        int v = -999;
        EXPECT_EQ(parseInt(QString::fromUtf8(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        } else {
            EXPECT_EQ(v, -999) << "a refused text leaves the value: " << c.text;
        }
    }
}

// "1e40" would fit a double but exceeds a float, and must be refused instead of becoming infinity.
TEST(DataExchange, NumbersAsTheExchangeReadsThem) {
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    const Case cases[] = {
        {"0.2", true, 0.2f}, {" -0.5", true, -0.5f}, {"3", true, 3.0f},  {".5", true, 0.5f},
        {"5.", true, 5.0f},  {"1e-3", true, 1e-3f},  {"+2", true, 2.0f}, {"abc", false, 0},
        {"", false, 0},      {"0,2", false, 0},      {"inf", false, 0},  {"nan", false, 0},
        {"1e999", false, 0}, {"0x1p3", false, 0},    {"1e40", false, 0}, {"2..", false, 0},
    };
    for (const Case& c : cases) {
        float v = -999;
        EXPECT_EQ(parseFloat(QString::fromUtf8(c.text), v), c.ok) << c.text;
        // A refused text is checked by its result alone here, not by what is left in v.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace
}  // namespace tesel::app
