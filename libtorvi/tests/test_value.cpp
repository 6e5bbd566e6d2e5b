// Values: conversions and texts of every kind, holders, maps and the text helpers, also under a
// process locale with a decimal comma.

#include <dravik/es/value.h>

#include "locale_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace dravik::es;

namespace {

// What every numeric conversion of one value gives.
struct ConversionCase {
    std::shared_ptr<Value> value;
    Value::Type type;
    bool asBool;
    int asInt;
    long long asLongLong;
    double asDouble;
    bool ok;
    std::string text;
};

// Builds one row per value kind and edge case. Times print milliseconds only when above zero, so
// 250 shows and 0 and -1 do not. Timestamps are UTC milliseconds: 1500 prints 00:00:01.500, and -1
// prints the last millisecond of 1969. Data prints quoted when every byte is printable, otherwise
// as upper-case hex, with the type appended only when it is non-empty. Floats keep six significant
// digits, so 1234567 prints as 1.23457e+06.
std::vector<ConversionCase> conversionCases()
{
    // Wraps each newly allocated value at once, so the returned list owns it.
    auto v = [](Value* value) { return std::shared_ptr<Value>(value); };
    // Worked rows: IdValue(-5) prints its 64-bit two's-complement pattern. FloatValue 2.9 and -2.9
    // truncate toward zero, to 2 and -2. 1e20 saturates at INT_MAX and LLONG_MAX with ok false.
    // Strings are trimmed and read with a base prefix, so 0x1f gives 31. Dates and times convert
    // to no number, and their toBool is false only when every part is zero. DataValue is false
    // only when it is empty.
    return {
        {v(new NoneValue), Value::None, false, 0, 0, 0.0, true, ""},
        {v(new IdValue(7)), Value::Id, true, 7, 7, 7.0, true, "ID: {0000000000000007}"},
        {v(new IdValue(0)), Value::Id, false, 0, 0, 0.0, true, "ID: {0000000000000000}"},
        {v(new IdValue(-5)), Value::Id, false, -5, -5, -5.0, true, "ID: {fffffffffffffffb}"},
        {v(new BoolValue(true)), Value::Bool, true, 1, 1, 1.0, true, "true"},
        {v(new BoolValue(false)), Value::Bool, false, 0, 0, 0.0, true, "false"},
        {v(new IntValue(-42)), Value::Int, true, -42, -42, -42.0, true, "-42"},
        {v(new IntValue(0)), Value::Int, false, 0, 0, 0.0, true, "0"},
        // Narrowed to int: the low-order 32 bits.
        {v(new IntValue(4294967297LL)), Value::Int, true, 1, 4294967297LL, 4294967297.0, true,
         "4294967297"},
        {v(new FloatValue(2.9)), Value::Float, true, 2, 2, 2.9, true, "2.9"},
        {v(new FloatValue(-2.9)), Value::Float, true, -2, -2, -2.9, true, "-2.9"},
        {v(new FloatValue(1e20)), Value::Float, true, INT_MAX, LLONG_MAX, 1e20, false, "1e+20"},
        {v(new FloatValue(0.1)), Value::Float, true, 0, 0, 0.1, true, "0.1"},
        {v(new FloatValue(1234567.0)), Value::Float, true, 1234567, 1234567, 1234567.0, true,
         "1.23457e+06"},
        {v(new StringValue(" 42 ")), Value::String, true, 42, 42, 42.0, true, " 42 "},
        {v(new StringValue("0x1f")), Value::String, true, 31, 31, 31.0, true, "0x1f"},
        {v(new StringValue("42x")), Value::String, false, 0, 0, 0.0, false, "42x"},
        {v(new StringValue("")), Value::String, false, 0, 0, 0.0, false, ""},
        {v(new StringValue("TRUE")), Value::String, true, 0, 0, 0.0, false, "TRUE"},
        {v(new DateValue(2021, 1, 1)), Value::Date, true, 0, 0, 0.0, false, "2021-01-01"},
        {v(new DateValue(0, 0, 0)), Value::Date, false, 0, 0, 0.0, false, "0000-00-00"},
        {v(new DateValue(5, 3, 7)), Value::Date, true, 0, 0, 0.0, false, "0005-03-07"},
        {v(new TimeValue(9, 5, 0, 0)), Value::Time, true, 0, 0, 0.0, false, "09:05:00"},
        {v(new TimeValue(9, 5, 0, 250)), Value::Time, true, 0, 0, 0.0, false, "09:05:00.250"},
        {v(new TimeValue(9, 5, 0, -1)), Value::Time, true, 0, 0, 0.0, false, "09:05:00"},
        {v(new TimeValue(0, 0, 0, 0)), Value::Time, false, 0, 0, 0.0, false, "00:00:00"},
        {v(new DateTimeValue(DateValue(2021, 3, 7), TimeValue(9, 5, 0, 0))), Value::DateTime, true,
         0, 0, 0.0, false, "2021-03-07, 09:05:00"},
        {v(new DateTimeValue(DateValue(0, 0, 0), TimeValue(0, 0, 0, 0))), Value::DateTime, false,
         0, 0, 0.0, false, "0000-00-00, 00:00:00"},
        {v(new TimestampValue(0)), Value::Timestamp, false, 0, 0, 0.0, true,
         "1970-01-01, 00:00:00 (UTC)"},
        {v(new TimestampValue(1500)), Value::Timestamp, true, 1500, 1500, 1500.0, true,
         "1970-01-01, 00:00:01.500 (UTC)"},
        {v(new TimestampValue(-1)), Value::Timestamp, true, -1, -1, -1.0, true,
         "1969-12-31, 23:59:59.999 (UTC)"},
        {v(new TimestampValue(1615107900250LL)), Value::Timestamp, true,
         static_cast<int>(1615107900250LL), 1615107900250LL, 1615107900250.0, true,
         "2021-03-07, 09:05:00.250 (UTC)"},
        {v(new DataValue("abc", "")), Value::Data, true, 0, 0, 0.0, false,
         "Data: \"abc\"; Size: 3"},
        {v(new DataValue("abc", "text/plain")), Value::Data, true, 0, 0, 0.0, false,
         "Data: \"abc\"; Size: 3; Type: \"text/plain\""},
        {v(new DataValue(std::string("\x00\xff", 2), "bin")), Value::Data, true, 0, 0, 0.0, false,
         "Data: 00FF; Size: 2; Type: \"bin\""},
        {v(new DataValue("\x01\xab", "")), Value::Data, true, 0, 0, 0.0, false,
         "Data: 01AB; Size: 2"},
        {v(new DataValue("\x7f", "")), Value::Data, true, 0, 0, 0.0, false, "Data: 7F; Size: 1"},
        {v(new DataValue("", "")), Value::Data, false, 0, 0, 0.0, false, "Data: \"\"; Size: 0"},
    };
}

void checkConversions()
{
    for (auto const& c : conversionCases()) {
        SCOPED_TRACE("value " + c.text + " of kind " + std::to_string(c.type));
        Value const& value = *c.value;
        EXPECT_EQ(value.type(), c.type);
        EXPECT_EQ(value.toBool(), c.asBool);
        // ok starts opposite to the expected result, so a conversion that never writes it fails
        // the check.
        bool ok = !c.ok;
        EXPECT_EQ(value.toInt(&ok), c.asInt);
        EXPECT_EQ(ok, c.ok);
        ok = !c.ok;
        EXPECT_EQ(value.toLong(&ok), static_cast<long>(c.asLongLong));
        EXPECT_EQ(ok, c.ok);
        ok = !c.ok;
        EXPECT_EQ(value.toLongLong(&ok), c.asLongLong);
        EXPECT_EQ(ok, c.ok);
        ok = !c.ok;
        EXPECT_DOUBLE_EQ(value.toDouble(&ok), c.asDouble);
        EXPECT_EQ(ok, c.ok || c.type == Value::Float);
        EXPECT_EQ(value.toString(), c.text);
        // The ok pointer may be null.
        EXPECT_EQ(value.toInt(), c.asInt);

        // clone makes a separate object of the same kind and text, owned here by the unique_ptr.
        std::unique_ptr<Value> copy(value.clone());
        EXPECT_NE(copy.get(), &value);
        EXPECT_EQ(copy->type(), c.type);
        EXPECT_EQ(copy->toString(), c.text);
    }
}

struct ParseCase {
    std::string text;
    long long asLongLong;
    bool okLongLong;
    int asInt;
    bool okInt;
    double asDouble;
    bool okDouble;
};

void checkNumberParsing()
{
    // Integers accept surrounding whitespace, a sign and a base prefix, so 010 is octal 8 while
    // the double reading is 10. The whole text must be consumed, so 42x, 4 2 and a trailing NUL
    // all fail. Integers out of range clamp with ok false: 3000000000 fits a long long but gives
    // INT_MAX as an int. Exponents and points parse only as doubles, a comma never does, and 1e400
    // overflows to HUGE_VAL with ok false.
    std::vector<ParseCase> const cases = {
        {" 42 ", 42, true, 42, true, 42.0, true},
        {"\t-17\n", -17, true, -17, true, -17.0, true},
        {"+5", 5, true, 5, true, 5.0, true},
        {"42x", 0, false, 0, false, 0.0, false},
        {"", 0, false, 0, false, 0.0, false},
        {"   ", 0, false, 0, false, 0.0, false},
        {"x", 0, false, 0, false, 0.0, false},
        {"010", 8, true, 8, true, 10.0, true},
        {"0x1f", 31, true, 31, true, 31.0, true},
        {"1e3", 0, false, 0, false, 1000.0, true},
        {"1.5", 0, false, 0, false, 1.5, true},
        {"1,5", 0, false, 0, false, 0.0, false},
        {"3000000000", 3000000000LL, true, INT_MAX, false, 3e9, true},
        {"-3000000000", -3000000000LL, true, INT_MIN, false, -3e9, true},
        {"9223372036854775808", LLONG_MAX, false, INT_MAX, false, 9223372036854775808.0, true},
        {"-9223372036854775809", LLONG_MIN, false, INT_MIN, false, -9223372036854775809.0, true},
        {"1e400", 0, false, 0, false, HUGE_VAL, false},
        {std::string("42\0", 3), 0, false, 0, false, 0.0, false},
        {"4 2", 0, false, 0, false, 0.0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        bool ok = !c.okLongLong;
        EXPECT_EQ(fromString<long long>(c.text, &ok), c.asLongLong);
        EXPECT_EQ(ok, c.okLongLong);
        ok = !c.okInt;
        EXPECT_EQ(fromString<int>(c.text, &ok), c.asInt);
        EXPECT_EQ(ok, c.okInt);
        ok = !c.okDouble;
        EXPECT_DOUBLE_EQ(fromString<double>(c.text, &ok), c.asDouble);
        EXPECT_EQ(ok, c.okDouble);
        // StringValue converts through the same functions.
        StringValue const value(c.text);
        EXPECT_EQ(value.toLongLong(&ok), c.asLongLong);
        EXPECT_EQ(ok, c.okLongLong);
        EXPECT_DOUBLE_EQ(value.toDouble(), c.asDouble);
    }

    bool ok = false;
    // Double parsing also takes nan, inf and hexadecimal floats, where 0x1p3 is 1 times 2 cubed,
    // or 8.
    EXPECT_TRUE(std::isnan(fromString<double>(" nan ", &ok)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(fromString<double>("-inf", &ok), -HUGE_VAL);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fromString<double>("0x1p3", &ok), 8.0);
    EXPECT_TRUE(ok);
}

void checkBoolParsing()
{
    struct BoolCase {
        std::string text;
        bool result;
        bool ok;
    };
    // Words are trimmed and case-insensitive. Other texts parse as integers, so any non-zero
    // number, including 2 and -1, is true, and 0x0 is false. on is not an accepted word, and a
    // number beyond the integer range fails.
    std::vector<BoolCase> const cases = {
        {" TRUE ", true, true},   {"False", false, true}, {"1", true, true},
        {"2", true, true},        {"0x0", false, true},   {"0", false, true},
        {"-1", true, true},       {"on", false, false},   {"", false, false},
        {"truex", false, false},  {"123456789012345678901234567890", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        bool ok = !c.ok;
        EXPECT_EQ(fromString<bool>(c.text, &ok), c.result);
        EXPECT_EQ(ok, c.ok);
        // StringValue::toBool gives the same result, including false for texts that fail to parse.
        EXPECT_EQ(StringValue(c.text).toBool(), c.result);
    }
}

void checkNumberTexts()
{
    // Doubles print with at most six significant digits and switch to exponent form for very large
    // or very small magnitudes, as 1e20 and -1.23457e-05 show.
    EXPECT_EQ(toString(1.5), "1.5");
    EXPECT_EQ(toString(0.1), "0.1");
    EXPECT_EQ(toString(1e20), "1e+20");
    EXPECT_EQ(toString(-0.000012345678), "-1.23457e-05");
    EXPECT_EQ(toString(1234567LL), "1234567");
    EXPECT_EQ(toString(LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(toString(true), "true");
    EXPECT_EQ(toString(false), "false");
    // Ids print as the 16 lower-case hex digits of their 64-bit two's-complement pattern, in
    // braces. So -1 is all f, and LLONG_MIN is 8 followed by zeros.
    EXPECT_EQ(idToString(42), "{000000000000002a}");
    EXPECT_EQ(idToString(-1), "{ffffffffffffffff}");
    EXPECT_EQ(idToString(LLONG_MIN), "{8000000000000000}");
}

} // namespace

TEST(Value, ConversionsAndTextsOfEveryKind)
{
    checkConversions();
}

TEST(Value, NumbersParseFromWholeTexts)
{
    checkNumberParsing();
}

TEST(Value, BooleansParseFromNumbersAndWords)
{
    checkBoolParsing();
}

TEST(Value, NumberTexts)
{
    checkNumberTexts();
}

// The program runs under the user's locale; a decimal comma and digit grouping must change
// neither how texts are read nor how numbers are written.
TEST(Value, NumbersIgnoreTheProcessLocale)
{
    // The locale object switches the process to a decimal-comma locale for this test. If it could
    // not, the test stops and reports the reason.
    ScopedDecimalCommaLocale locale;
    ASSERT_TRUE(locale.active()) << locale.failure();

    EXPECT_EQ(StringValue("1.5").toDouble(), 1.5);
    // The same four checks run again under this locale, with identical expectations.
    checkConversions();
    checkNumberParsing();
    checkBoolParsing();
    checkNumberTexts();
}

TEST(Value, FloatToIntegerOutsideTheTargetFails)
{
    struct Case {
        double value;
        int asInt;
        bool okInt;
        long long asLongLong;
        bool okLongLong;
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // Conversion truncates toward zero and succeeds when the truncated value fits. 2147483647.9
    // gives INT_MAX with ok, and -2147483648.9 gives INT_MIN with ok, but 2147483648.0 does not
    // fit an int. 2^63 is one past LLONG_MAX and fails, while -2^63 equals LLONG_MIN and succeeds.
    // Values outside the range clamp to the nearest limit with ok false, and NaN gives 0.
    std::vector<Case> const cases = {
        {nan, 0, false, 0, false},
        {inf, INT_MAX, false, LLONG_MAX, false},
        {-inf, INT_MIN, false, LLONG_MIN, false},
        {2147483647.9, INT_MAX, true, 2147483647LL, true},
        {2147483648.0, INT_MAX, false, 2147483648LL, true},
        {-2147483648.9, INT_MIN, true, -2147483648LL, true},
        {-2147483649.0, INT_MIN, false, -2147483649LL, true},
        {9223372036854775808.0, INT_MAX, false, LLONG_MAX, false},
        {-9223372036854775808.0, INT_MIN, false, LLONG_MIN, true},
        {-1e300, INT_MIN, false, LLONG_MIN, false},
        {-0.5, 0, true, 0, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("float " + toString(c.value));
        FloatValue const value(c.value);
        bool ok = !c.okInt;
        EXPECT_EQ(value.toInt(&ok), c.asInt);
        EXPECT_EQ(ok, c.okInt);
        ok = !c.okLongLong;
        EXPECT_EQ(value.toLongLong(&ok), c.asLongLong);
        EXPECT_EQ(ok, c.okLongLong);
        ok = !c.okLongLong;
        EXPECT_EQ(value.toLong(&ok), static_cast<long>(c.asLongLong));
        EXPECT_EQ(ok, c.okLongLong);
    }
    // NaN is not zero.
    EXPECT_TRUE(FloatValue(nan).toBool());
}

TEST(Timestamp, TextsAtTheEdgesOfTheSupportedYears)
{
    struct Case {
        long long millis;
        char const* text;
    };
    // Each millisecond count maps to the text beside it. The first two are the first and last
    // milliseconds of the supported years, and 2000-02-29 checks a leap day in a century year.
    std::vector<Case> const cases = {
        {-17987443200000LL, "1400-01-01, 00:00:00 (UTC)"},
        {253402300799999LL, "9999-12-31, 23:59:59.999 (UTC)"},
        {951782400000LL, "2000-02-29, 00:00:00 (UTC)"},
        {-2208988800001LL, "1899-12-31, 23:59:59.999 (UTC)"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(TimestampValue(c.millis).toString(), c.text);
        // And back again.
        TimestampValue const back(TimestampValue(c.millis).dateTime(0), 0);
        EXPECT_EQ(back.get(), c.millis);
    }

    // Outside the years 1400 to 9999, and near the 64-bit limits (which must not wrap around).
    for (long long millis : {-17987443200001LL, 253402300800000LL, LLONG_MAX, LLONG_MIN,
                             LLONG_MAX - 500, LLONG_MIN + 500}) {
        // Each of these lies out of range: just before 1400, just past 9999 or at the 64-bit ends.
        // Text and dateTime therefore throw out_of_range rather than wrapping around.
        SCOPED_TRACE(millis);
        TimestampValue const value(millis);
        EXPECT_THROW(value.toString(), std::out_of_range);
        EXPECT_THROW(value.dateTime(0), std::out_of_range);
        // An offset pushing further out (past the 64-bit limits for some).
        EXPECT_THROW(value.dateTime(millis < 0 ? -3600 : 3600), std::out_of_range);
        // The numbers stay readable.
        bool ok = false;
        EXPECT_EQ(value.toLongLong(&ok), millis);
        EXPECT_TRUE(ok);
    }
    // The offset can bring a time into or out of the range.
    EXPECT_THROW(TimestampValue(253402300799999LL).dateTime(1), std::out_of_range);
    // An offset of -3600 seconds moves the first millisecond past 9999 back an hour into range,
    // while an offset of 1 second pushes the last in-range millisecond out.
    EXPECT_EQ(TimestampValue(253402300800000LL).dateTime(-3600).toString(), "9999-12-31, 23:00:00");
}

TEST(Timestamp, DateTimeWithOffset)
{
    // The offset is in seconds: 86400000 ms is one day after the epoch, and 3600 s more gives
    // 1970-01-02, 01:00.
    DateTimeValue const local = TimestampValue(86400000).dateTime(3600);
    EXPECT_EQ(local.date().year(), 1970);
    EXPECT_EQ(local.date().month(), 1);
    EXPECT_EQ(local.date().day(), 2);
    EXPECT_EQ(local.time().hours(), 1);
    EXPECT_EQ(local.time().minutes(), 0);
    EXPECT_EQ(local.time().seconds(), 0);
    EXPECT_EQ(local.time().milliseconds(), 0);
    EXPECT_EQ(TimestampValue(-1).dateTime(-3600).toString(), "1969-12-31, 22:59:59.999");
}

TEST(Timestamp, FromDateTime)
{
    // Here the offset is subtracted: 01:00 local at offset 3600 s is 00:00 UTC, which is
    // millisecond 0.
    TimestampValue const epoch(DateTimeValue(DateValue(1970, 1, 1), TimeValue(1, 0, 0, 0)), 3600);
    EXPECT_EQ(epoch.get(), 0);
    EXPECT_EQ(epoch.type(), Value::Timestamp);

    // Time fields out of their usual range add up.
    TimestampValue const later(DateTimeValue(DateValue(1970, 1, 1), TimeValue(25, 0, 0, 1)), 0);
    // 25 hours and 1 ms on the first day give 25 times 3600000 plus 1, which is 90000001 ms.
    EXPECT_EQ(later.get(), 90000001LL);
    TimestampValue const leap(DateTimeValue(DateValue(2024, 2, 29), TimeValue(0, 0, 0, 0)), 0);
    EXPECT_EQ(leap.get(), 1709164800000LL);

    struct Date {
        int year;
        int month;
        int day;
    };
    // Invalid dates, and years that a 16-bit reduction would have turned into valid ones.
    for (Date const d : {Date{2021, 2, 30}, Date{2021, 13, 1}, Date{2021, 0, 1}, Date{2021, 1, 0},
                         Date{2021, 1, 32}, Date{2023, 2, 29}, Date{1399, 12, 31},
                         Date{10000, 1, 1}, Date{65536 + 2021, 1, 1}, Date{2021 - 65536, 1, 1},
                         Date{2021, 65536 + 1, 1}, Date{2021, 1, 65536 + 1}}) {
        SCOPED_TRACE(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" +
                     std::to_string(d.day));
        // Each date is rejected with out_of_range rather than normalised, including 2021-02-30 and
        // 2023-02-29, which are not calendar days.
        EXPECT_THROW(TimestampValue(DateTimeValue(DateValue(d.year, d.month, d.day),
                                                  TimeValue(0, 0, 0, 0)),
                                    0),
                     std::out_of_range);
    }
}

TEST(Timestamp, CurrentIsNow)
{
    long long const before = TimestampValue::current();
    // current() is checked only against a fixed lower bound and for not going backwards between
    // two calls.
    EXPECT_GT(before, 1700000000000LL);
    EXPECT_GE(TimestampValue::current(), before);
}

TEST(ValuePtr, NullHolderGivesTheNoneValue)
{
    ValuePtr const empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.get(), nullptr);
    // An empty holder hands out the shared none value, so value() and operator* can be used
    // without a null check.
    EXPECT_EQ(&empty.value(), &noneValue());
    EXPECT_EQ((*empty).type(), Value::None);
    EXPECT_EQ(empty.value().toString(), "");
}

TEST(ValuePtr, HoldsAClonedOrAdoptedValueAndSharesIt)
{
    IntValue const five(5);
    // Building from a const value clones it. Building from a raw pointer adopts that pointer, and
    // copies then share the same object.
    ValuePtr const cloned(five);
    EXPECT_NE(cloned.get(), &five);
    EXPECT_EQ(cloned->toInt(), 5);

    auto* raw = new StringValue("x");
    ValuePtr adopted(raw);
    EXPECT_EQ(adopted.get(), raw);
    ValuePtr const copy = adopted;
    EXPECT_EQ(copy.get(), raw);

    // reset replaces the object in this holder only; the copy still holds the adopted string.
    adopted.reset(new BoolValue(true));
    EXPECT_EQ(adopted->type(), Value::Bool);
    EXPECT_EQ(copy->toString(), "x");
    adopted.reset();
    EXPECT_TRUE(adopted.isNull());
}

TEST(NameValueMap, StoresClonesInNameOrder)
{
    NameValueMap map;
    EXPECT_TRUE(map.isEmpty());
    IntValue const one(1);
    // setValue stores a clone and replaces an existing name in place. Names are ordered by byte
    // value, so upper-case B sorts before a and b.
    map.setValue("b", one);
    map.setValue("a", StringValue("first"));
    map.setValue("B", BoolValue(true));
    map.setValue("a", StringValue("second"));
    EXPECT_NE(&map.value("b"), static_cast<Value const*>(&one));
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.names(), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(map.value("a").toString(), "second");
    EXPECT_TRUE(map.contains("B"));
    EXPECT_FALSE(map.contains("c"));
    EXPECT_EQ(&map.value("c"), &noneValue());

    map.remove("c");
    EXPECT_EQ(map.size(), 3u);
    map.remove("B");
    EXPECT_EQ(map.names(), (std::vector<std::string>{"a", "b"}));

    // Copies and assignment clone every value. Assignment drops the earlier z entry, and clearing
    // the source later leaves both the copy and the assigned map untouched.
    NameValueMap const copy(map);
    EXPECT_EQ(copy.names(), map.names());
    EXPECT_NE(&copy.value("a"), &map.value("a"));
    EXPECT_EQ(copy.value("a").toString(), "second");

    NameValueMap assigned;
    assigned.setValue("z", one);
    assigned = map;
    EXPECT_EQ(assigned.names(), map.names());
    EXPECT_EQ(assigned.value("b").toInt(), 1);

    map.clear();
    EXPECT_TRUE(map.isEmpty());
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(assigned.value("a").toString(), "second");
}

TEST(NoneValue, OneSharedValueFromEveryThread)
{
    std::vector<Value const*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot, and all eight must see the same address.
        threads.emplace_back([&seen, i] { seen[i] = &noneValue(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (Value const* value : seen) {
        EXPECT_EQ(value, &noneValue());
    }
    EXPECT_EQ(noneValue().type(), Value::None);
}
