/*
 * Implements a family of tagged Value types. Each type converts its content to bool, the integer
 * types, double and display text, and reports success through an optional ok pointer. Text is read
 * as numbers with the C locale's rules. Timestamps are milliseconds since 1970-01-01 UTC and are
 * converted to and from calendar dates with days-from-civil arithmetic limited to the years 1400
 * to 9999. Values are polymorphic and copied through clone(): ValuePtr and NameValueMap hold
 * clones, and a missing name in NameValueMap yields the shared noneValue().
 */
#include <dravik/es/value.h>

#include <boost/date_time/gregorian/greg_day.hpp>
#include <boost/date_time/gregorian/greg_month.hpp>
#include <boost/date_time/gregorian/greg_year.hpp>
#include <boost/format.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace dravik {
namespace es {

namespace {

// ---------------------------------------------------------------------------------------------
// Numbers in text, always with the conventions of the C locale: the program sets the user's
// locale at start, and a decimal comma must not change what the server's texts mean.

locale_t cLocale()
{
    // The function-local static is created on the first call and kept for the life of the process,
    // so every parse reuses one locale object.
    static locale_t const locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// Tests exactly the six whitespace characters of the C locale, unlike isspace, whose answer
// depends on the current locale.
bool isClassicSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Base 0 lets the text pick its base: "0x1F" reads as 31 and "010" as 8 (octal), not 10.
long parseLong(char const* text, char** end)
{
    return strtol_l(text, end, 0, cLocale());
}

long long parseLongLong(char const* text, char** end)
{
    return strtoll_l(text, end, 0, cLocale());
}

double parseDouble(char const* text, char** end)
{
    return strtod_l(text, end, cLocale());
}

// Formats with Boost.Format, independent of the process locale.
boost::format textFormat(char const* pattern)
{
    // Passing std::locale::classic() as the second argument keeps digit grouping and the decimal
    // point out of the user's locale.
    return boost::format(pattern, std::locale::classic());
}

// A floating-point number truncated toward zero into T; NaN, infinities and numbers outside T
// fail (NaN gives 0, the others the nearest limit of T).
template <typename T>
T truncateFloat(double value, bool* ok)
{
    // Both limits are exact in a double: the lowest is -2^(n-1), the bound above is 2^(n-1).
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::min());
    // For int, aboveHighest is 2147483648.0, so the accepted range is -2147483649 < value <
    // 2147483648. A value of 2147483647.9 truncates to 2147483647, and -2147483648.9 truncates to
    // INT_MIN.
    constexpr double aboveHighest = -lowest;
    // NaN fails both comparisons, so it is never in range and reaches the isnan branch.
    bool const inRange = value > lowest - 1.0 && value < aboveHighest;
    // For 64-bit T, lowest - 1.0 rounds to lowest: accept it exactly.
    bool const isLowest = value == lowest;
    if (ok) {
        *ok = inRange || isLowest;
    }
    if (inRange || isLowest) {
        return static_cast<T>(value);
    }
    if (std::isnan(value)) {
        return 0;
    }
    // Example: 1e20 converted to int returns INT_MAX, with ok set to false by the assignment
    // above.
    return value < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// A null ok pointer is allowed everywhere; the result is then simply not reported.
void setOk(bool* ok, bool value)
{
    if (ok) {
        *ok = value;
    }
}

// ---------------------------------------------------------------------------------------------
// Calendar arithmetic on the proleptic Gregorian calendar (days since 1970-01-01).

constexpr long long kMillisPerDay = 86400000LL;

// Counts years from March, so that the leap day falls at the end of the year, in 400-year eras of
// 146097 days. The constant 719468 moves day 0 to 1970-01-01. Example: for 1970-01-01, year
// becomes 1969, era is 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080; then 584388 + 135080 -
// 719468 = 0.
constexpr long long daysFromCivil(long long year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    // Subtracting 399 before dividing rounds negative years down to the earlier era instead of
    // toward zero.
    long long const era = (year >= 0 ? year : year - 399) / 400;
    long long const yearOfEra = year - era * 400;
    long long const dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    long long const dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    long long year;
    int month;
    int day;
};

// The inverse of daysFromCivil. Example: days = -1 becomes 719467, era 4, dayOfEra 135079,
// yearOfEra 369, dayOfYear 305, mp 9. That gives day 31 and month 12, and the year is 369 + 1600 =
// 1969.
constexpr CivilDate civilFromDays(long long days)
{
    days += 719468;
    long long const era = (days >= 0 ? days : days - 146096) / 146097;
    long long const dayOfEra = days - era * 146097;
    long long const yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long const dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long const mp = (5 * dayOfYear + 2) / 153;
    int const day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    int const month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr int kFirstYear = 1400;
constexpr int kLastYear = 9999;
// The first and the last millisecond of the years 1400 to 9999.
constexpr long long kFirstMillis = daysFromCivil(kFirstYear, 1, 1) * kMillisPerDay;
// kLastMillis is the millisecond just before 10000-01-01. kFirstMillis is negative, because 1400
// lies before the epoch.
constexpr long long kLastMillis = daysFromCivil(kLastYear + 1, 1, 1) * kMillisPerDay - 1;

// These checks run at compile time, so a change to either conversion that moves the epoch fails
// the build.
static_assert(daysFromCivil(1970, 1, 1) == 0, "calendar epoch");
static_assert(civilFromDays(-1).year == 1969 && civilFromDays(-1).day == 31, "calendar epoch");

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, or the array is indexed out of bounds. checkDate tests the month before
// calling this.
int daysInMonth(int year, int month)
{
    static int const days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Throws the calendar library's errors for anything but a date of the years 1400 to 9999.
void checkDate(int year, int month, int day)
{
    // The checks run in order year, month, day. The day limit depends on a valid year and month,
    // for example 29 for February 2000 and 28 for February 1900.
    if (year < kFirstYear || year > kLastYear) {
        throw boost::gregorian::bad_year();
    }
    if (month < 1 || month > 12) {
        throw boost::gregorian::bad_month();
    }
    if (day < 1 || day > daysInMonth(year, month)) {
        throw boost::gregorian::bad_day_of_month();
    }
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Text helpers

std::string idToString(long long id)
{
    // Prints the id as 16 zero-padded lowercase hex digits in braces: 255 gives
    // "{00000000000000ff}", and a negative id prints its two's-complement bits, so -1 gives
    // sixteen f's.
    return (textFormat("{%|016x|}") % static_cast<unsigned long long>(id)).str();
}

std::string toString(bool value)
{
    return value ? "true" : "false";
}

namespace detail {

// Parses the whole text with parser (a strtol-like function): white space around the number is
// allowed, anything else fails with 0. On overflow the parser's limit is returned as a failure.
template <typename T, typename R, typename... Args>
T fromString(std::string const& text, R (*parser)(char const*, char**, Args...), bool* ok,
             Args... args)
{
    // ok is cleared first so that each early return below reports failure without setting it
    // again.
    setOk(ok, false);
    char const* const begin = text.c_str();
    char const* const textEnd = begin + text.size();
    char const* start = begin;
    while (start != textEnd && isClassicSpace(*start)) {
        ++start;
    }
    // An empty text, or one of white space only, returns 0 as a failure.
    if (start == textEnd) {
        return T(0);
    }
    // errno is reset because the parser sets it only on error; a stale ERANGE would otherwise mark
    // a good number as overflowed.
    errno = 0;
    char* parsedEnd = nullptr;
    R const parsed = parser(start, &parsedEnd, args...);
    int const error = errno;
    char const* rest = parsedEnd;
    // The parser consumed nothing, for example "abc", so there was no number.
    if (rest == start) {
        return T(0);
    }
    while (rest != textEnd && isClassicSpace(*rest)) {
        ++rest;
    }
    // Anything left after the trailing spaces fails the whole text: "12abc" returns 0, not 12.
    if (rest != textEnd) {
        return T(0);
    }
    // int has no parser of its own, so the long result is clamped. Where long is 64 bits,
    // "3000000000" returns INT_MAX while ok stays false.
    if constexpr (std::is_same<T, int>::value) {
        if (parsed > static_cast<R>(std::numeric_limits<int>::max())) {
            return std::numeric_limits<int>::max();
        }
        if (parsed < static_cast<R>(std::numeric_limits<int>::min())) {
            return std::numeric_limits<int>::min();
        }
    }
    // On ERANGE the parser has already returned its limit, for example LONG_MAX for a too-long
    // number, and that value is returned with ok false.
    setOk(ok, error != ERANGE);
    return static_cast<T>(parsed);
}

} // namespace detail

template <>
int fromString<int>(std::string const& text, bool* ok)
{
    return detail::fromString<int>(text, &parseLong, ok);
}

template <>
long fromString<long>(std::string const& text, bool* ok)
{
    return detail::fromString<long>(text, &parseLong, ok);
}

template <>
long long fromString<long long>(std::string const& text, bool* ok)
{
    return detail::fromString<long long>(text, &parseLongLong, ok);
}

template <>
double fromString<double>(std::string const& text, bool* ok)
{
    return detail::fromString<double>(text, &parseDouble, ok);
}

// Any text that parses as a number decides first: "2" and "0x1" give true, and " 0 " gives false.
// Otherwise only "true" or "false" in any letter case, with surrounding spaces, succeeds. Every
// other text returns false with ok false.
template <>
bool fromString<bool>(std::string const& text, bool* ok)
{
    bool isNumber = false;
    long const number = fromString<long>(text, &isNumber);
    if (isNumber) {
        setOk(ok, true);
        return number != 0;
    }
    std::string::size_type first = 0;
    std::string::size_type last = text.size();
    while (first < last && isClassicSpace(text[first])) {
        ++first;
    }
    while (last > first && isClassicSpace(text[last - 1])) {
        --last;
    }
    std::string word = text.substr(first, last - first);
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    bool const isTrue = word == "true";
    setOk(ok, isTrue || word == "false");
    return isTrue;
}

// -------------------------------------------------------------------------------------------------
// Value

Value::~Value() = default;

// One shared instance, created on first use; NameValueMap::value returns a reference to it for
// names that are not present.
Value const& noneValue()
{
    static NoneValue const none;
    return none;
}

// -------------------------------------------------------------------------------------------------
// NoneValue: zeros, all successful.

NoneValue::NoneValue() : Value(None) {}
NoneValue::NoneValue(NoneValue const& other) = default;
NoneValue::~NoneValue() = default;

bool NoneValue::toBool() const { return false; }
// A NoneValue converts successfully to zero of every type, unlike the date and data types, which
// report failure.
int NoneValue::toInt(bool* ok) const { setOk(ok, true); return 0; }
long NoneValue::toLong(bool* ok) const { setOk(ok, true); return 0; }
long long NoneValue::toLongLong(bool* ok) const { setOk(ok, true); return 0; }
double NoneValue::toDouble(bool* ok) const { setOk(ok, true); return 0.0; }
std::string NoneValue::toString() const { return std::string(); }
Value* NoneValue::clone() const { return new NoneValue(*this); }

// -------------------------------------------------------------------------------------------------
// IdValue: integer conversions keep the low-order bits of the id.

IdValue::IdValue(long long id) : Value(Id), id_(id) {}
IdValue::IdValue(IdValue const& other) = default;
IdValue::~IdValue() = default;

// Only positive ids are true, so a negative id converts to false.
bool IdValue::toBool() const { return id_ > 0; }
int IdValue::toInt(bool* ok) const { setOk(ok, true); return static_cast<int>(id_); }
long IdValue::toLong(bool* ok) const { setOk(ok, true); return static_cast<long>(id_); }
long long IdValue::toLongLong(bool* ok) const { setOk(ok, true); return id_; }
double IdValue::toDouble(bool* ok) const { setOk(ok, true); return static_cast<double>(id_); }
std::string IdValue::toString() const { return "ID: " + idToString(id_); }
Value* IdValue::clone() const { return new IdValue(*this); }

// -------------------------------------------------------------------------------------------------
// BoolValue

BoolValue::BoolValue(bool value) : Value(Bool), value_(value) {}
BoolValue::BoolValue(BoolValue const& other) = default;
BoolValue::~BoolValue() = default;

bool BoolValue::toBool() const { return value_; }
int BoolValue::toInt(bool* ok) const { setOk(ok, true); return value_ ? 1 : 0; }
long BoolValue::toLong(bool* ok) const { setOk(ok, true); return value_ ? 1 : 0; }
long long BoolValue::toLongLong(bool* ok) const { setOk(ok, true); return value_ ? 1 : 0; }
double BoolValue::toDouble(bool* ok) const { setOk(ok, true); return value_ ? 1.0 : 0.0; }
std::string BoolValue::toString() const { return es::toString(value_); }
Value* BoolValue::clone() const { return new BoolValue(*this); }

// -------------------------------------------------------------------------------------------------
// IntValue: narrower integer conversions keep the low-order bits.

IntValue::IntValue(long long value) : Value(Int), value_(value) {}
IntValue::IntValue(IntValue const& other) = default;
IntValue::~IntValue() = default;

bool IntValue::toBool() const { return value_ != 0; }
int IntValue::toInt(bool* ok) const { setOk(ok, true); return static_cast<int>(value_); }
long IntValue::toLong(bool* ok) const { setOk(ok, true); return static_cast<long>(value_); }
long long IntValue::toLongLong(bool* ok) const { setOk(ok, true); return value_; }
double IntValue::toDouble(bool* ok) const { setOk(ok, true); return static_cast<double>(value_); }
std::string IntValue::toString() const { return es::toString(value_); }
Value* IntValue::clone() const { return new IntValue(*this); }

// -------------------------------------------------------------------------------------------------
// FloatValue

FloatValue::FloatValue(double value) : Value(Float), value_(value) {}
FloatValue::FloatValue(FloatValue const& other) = default;
FloatValue::~FloatValue() = default;

bool FloatValue::toBool() const { return value_ != 0; }
int FloatValue::toInt(bool* ok) const { return truncateFloat<int>(value_, ok); }
long FloatValue::toLong(bool* ok) const { return truncateFloat<long>(value_, ok); }
long long FloatValue::toLongLong(bool* ok) const { return truncateFloat<long long>(value_, ok); }
double FloatValue::toDouble(bool* ok) const { setOk(ok, true); return value_; }
std::string FloatValue::toString() const { return es::toString(value_); }
Value* FloatValue::clone() const { return new FloatValue(*this); }

// -------------------------------------------------------------------------------------------------
// StringValue: the text read as a number or a boolean.

StringValue::StringValue(std::string const& value) : Value(String), value_(value) {}
StringValue::StringValue(StringValue const& other) = default;
StringValue::~StringValue() = default;

// ok is not exposed here, so a text such as "yes" silently gives false.
bool StringValue::toBool() const { return fromString<bool>(value_, nullptr); }
int StringValue::toInt(bool* ok) const { return fromString<int>(value_, ok); }
long StringValue::toLong(bool* ok) const { return fromString<long>(value_, ok); }
long long StringValue::toLongLong(bool* ok) const { return fromString<long long>(value_, ok); }
double StringValue::toDouble(bool* ok) const { return fromString<double>(value_, ok); }
std::string StringValue::toString() const { return value_; }
Value* StringValue::clone() const { return new StringValue(*this); }

// -------------------------------------------------------------------------------------------------
// DateValue, TimeValue, DateTimeValue: not numbers; the conversions fail with zeros.

DateValue::DateValue(int year, int month, int day)
    : Value(Date), year_(year), month_(month), day_(day)
{
}
DateValue::DateValue(DateValue const& other) = default;
DateValue::~DateValue() = default;

// A date counts as true when any field is nonzero, with no check that it is a valid date.
bool DateValue::toBool() const { return year_ != 0 || month_ != 0 || day_ != 0; }
int DateValue::toInt(bool* ok) const { setOk(ok, false); return 0; }
long DateValue::toLong(bool* ok) const { setOk(ok, false); return 0; }
long long DateValue::toLongLong(bool* ok) const { setOk(ok, false); return 0; }
double DateValue::toDouble(bool* ok) const { setOk(ok, false); return 0.0; }
std::string DateValue::toString() const
{
    return (textFormat("%|04|-%|02|-%|02|") % year_ % month_ % day_).str();
}
Value* DateValue::clone() const { return new DateValue(*this); }

TimeValue::TimeValue(int hours, int minutes, int seconds, int milliseconds)
    : Value(Time), hours_(hours), minutes_(minutes), seconds_(seconds), milliseconds_(milliseconds)
{
}
TimeValue::TimeValue(TimeValue const& other) = default;
TimeValue::~TimeValue() = default;

bool TimeValue::toBool() const
{
    return hours_ != 0 || minutes_ != 0 || seconds_ != 0 || milliseconds_ != 0;
}
int TimeValue::toInt(bool* ok) const { setOk(ok, false); return 0; }
long TimeValue::toLong(bool* ok) const { setOk(ok, false); return 0; }
long long TimeValue::toLongLong(bool* ok) const { setOk(ok, false); return 0; }
double TimeValue::toDouble(bool* ok) const { setOk(ok, false); return 0.0; }
std::string TimeValue::toString() const
{
    // The fraction is printed only when it is above zero: "12:05:09.007", but "12:05:09" for whole
    // seconds.
    if (milliseconds_ > 0) {
        return (textFormat("%|02|:%|02|:%|02|.%|03|") % hours_ % minutes_ % seconds_ % milliseconds_)
            .str();
    }
    return (textFormat("%|02|:%|02|:%|02|") % hours_ % minutes_ % seconds_).str();
}
Value* TimeValue::clone() const { return new TimeValue(*this); }

DateTimeValue::DateTimeValue(DateValue const& date, TimeValue const& time)
    : Value(DateTime), date_(date), time_(time)
{
}
DateTimeValue::DateTimeValue(DateTimeValue const& other) = default;
DateTimeValue::~DateTimeValue() = default;

bool DateTimeValue::toBool() const { return date_.toBool() || time_.toBool(); }
int DateTimeValue::toInt(bool* ok) const { setOk(ok, false); return 0; }
long DateTimeValue::toLong(bool* ok) const { setOk(ok, false); return 0; }
long long DateTimeValue::toLongLong(bool* ok) const { setOk(ok, false); return 0; }
double DateTimeValue::toDouble(bool* ok) const { setOk(ok, false); return 0.0; }
std::string DateTimeValue::toString() const { return date_.toString() + ", " + time_.toString(); }
Value* DateTimeValue::clone() const { return new DateTimeValue(*this); }

// -------------------------------------------------------------------------------------------------
// TimestampValue

TimestampValue::TimestampValue(long long milliseconds)
    : Value(Timestamp), milliseconds_(milliseconds)
{
}

// The date is checked before any arithmetic, so a bad date throws a calendar error. The time
// fields are not checked: 25 hours simply adds a day. The offset is subtracted to turn local time
// into UTC, so 1970-01-01 01:00:00 with an offset of 3600 gives 0.
TimestampValue::TimestampValue(DateTimeValue const& dateTime, int offsetSeconds)
    : Value(Timestamp), milliseconds_(0)
{
    DateValue const& date = dateTime.date();
    TimeValue const& time = dateTime.time();
    checkDate(date.year(), date.month(), date.day());
    // Every term fits easily in 64 bits: time fields out of their usual range just add up.
    milliseconds_ = daysFromCivil(date.year(), date.month(), date.day()) * kMillisPerDay
                    + time.hours() * 3600000LL + time.minutes() * 60000LL
                    + time.seconds() * 1000LL + time.milliseconds()
                    - offsetSeconds * 1000LL;
}

TimestampValue::TimestampValue(TimestampValue const& other) = default;
TimestampValue::~TimestampValue() = default;

DateTimeValue TimestampValue::dateTime(int offsetSeconds) const
{
    // Checked before any arithmetic: a time near the 64-bit limits must not wrap around.
    long long local = 0;
    // __builtin_add_overflow returns true when the sum does not fit, and the sum is then never
    // used. Both overflow and dates outside 1400 to 9999 throw bad_year.
    if (__builtin_add_overflow(milliseconds_, offsetSeconds * 1000LL, &local)
        || local < kFirstMillis || local > kLastMillis) {
        throw boost::gregorian::bad_year();
    }
    // Division truncates toward zero, so a negative remainder is moved into the previous day. For
    // local = -1 this gives days -1 and 86399999 ms, which is 1969-12-31 23:59:59.999.
    long long days = local / kMillisPerDay;
    long long millisOfDay = local % kMillisPerDay;
    if (millisOfDay < 0) {
        millisOfDay += kMillisPerDay;
        --days;
    }
    CivilDate const date = civilFromDays(days);
    int const ms = static_cast<int>(millisOfDay);
    return DateTimeValue(DateValue(static_cast<int>(date.year), date.month, date.day),
                         TimeValue(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000));
}

long long TimestampValue::current()
{
    using namespace std::chrono;
    // The clock is first truncated to microseconds and then to milliseconds. Both casts round
    // toward zero, so times after the epoch come out as whole elapsed milliseconds.
    auto const now = time_point_cast<microseconds>(system_clock::now());
    return duration_cast<milliseconds>(now.time_since_epoch()).count();
}

bool TimestampValue::toBool() const { return milliseconds_ != 0; }
int TimestampValue::toInt(bool* ok) const { setOk(ok, true); return static_cast<int>(milliseconds_); }
long TimestampValue::toLong(bool* ok) const { setOk(ok, true); return static_cast<long>(milliseconds_); }
long long TimestampValue::toLongLong(bool* ok) const { setOk(ok, true); return milliseconds_; }
double TimestampValue::toDouble(bool* ok) const
{
    setOk(ok, true);
    return static_cast<double>(milliseconds_);
}
// Goes through dateTime, so a timestamp outside the years 1400 to 9999 throws here instead of
// printing.
std::string TimestampValue::toString() const { return dateTime(0).toString() + " (UTC)"; }
Value* TimestampValue::clone() const { return new TimestampValue(*this); }

// -------------------------------------------------------------------------------------------------
// DataValue

DataValue::DataValue(std::string const& data, std::string const& dataType)
    : Value(Data), data_(data), dataType_(dataType)
{
}
DataValue::DataValue(DataValue const& other) = default;
DataValue::~DataValue() = default;

bool DataValue::toBool() const { return !data_.empty(); }
int DataValue::toInt(bool* ok) const { setOk(ok, false); return 0; }
long DataValue::toLong(bool* ok) const { setOk(ok, false); return 0; }
long long DataValue::toLongLong(bool* ok) const { setOk(ok, false); return 0; }
double DataValue::toDouble(bool* ok) const { setOk(ok, false); return 0.0; }

// The data is shown as text only if every byte is in 0x20 to 0x7e. A byte of 0x80 or above fails
// the test whether char is signed or not.
std::string DataValue::toString() const
{
    bool printable = true;
    for (char c : data_) {
        if (c < 0x20 || c > 0x7e) {
            printable = false;
            break;
        }
    }
    std::string shown;
    if (printable) {
        shown = data_;
    } else {
        static char const digits[] = "0123456789ABCDEF";
        shown.reserve(data_.size() * 2);
        // Each byte becomes two uppercase hex digits: the bytes 0x01 and 'A' show as "0141".
        for (char c : data_) {
            auto const byte = static_cast<unsigned char>(c);
            shown += digits[byte >> 4];
            shown += digits[byte & 0x0f];
        }
    }
    char const* pattern = nullptr;
    if (printable) {
        // Quotes are used only around text, never around hex. Empty data counts as printable and
        // shows as "Data: \"\"; Size: 0".
        pattern = dataType_.empty() ? "Data: \"%s\"; Size: %d" : "Data: \"%s\"; Size: %d; Type: \"%s\"";
    } else {
        pattern = dataType_.empty() ? "Data: %s; Size: %d" : "Data: %s; Size: %d; Type: \"%s\"";
    }
    boost::format text = textFormat(pattern);
    // The Type argument is supplied only when the chosen pattern has a third placeholder.
    text % shown % data_.size();
    if (!dataType_.empty()) {
        text % dataType_;
    }
    return text.str();
}

Value* DataValue::clone() const { return new DataValue(*this); }

// -------------------------------------------------------------------------------------------------
// ValuePtr

ValuePtr::ValuePtr(Value* value) : value_(value) {}
// Stores a clone, so the ValuePtr never refers to the caller's object. The pointer constructor and
// reset instead take ownership of the pointer they are given.
ValuePtr::ValuePtr(Value const& value) : value_(value.clone()) {}
ValuePtr::~ValuePtr() = default;

void ValuePtr::reset(Value* value)
{
    value_.reset(value);
}

// -------------------------------------------------------------------------------------------------
// NameValueMap

NameValueMap::NameValueMap() = default;

// Every entry is cloned, so the new map shares no Value object with the one it was copied from.
NameValueMap::NameValueMap(NameValueMap const& other)
{
    for (auto const& entry : other.values_) {
        values_.emplace_hint(values_.end(), entry.first,
                             std::shared_ptr<Value>(entry.second->clone()));
    }
}

// The defaulted assignment copies the shared pointers, so after assignment both maps refer to the
// same Value objects. The copy constructor above clones them instead.
NameValueMap& NameValueMap::operator=(NameValueMap const& other) = default;
NameValueMap::~NameValueMap() = default;

// Stores a clone and replaces any value already under the name.
void NameValueMap::setValue(std::string const& name, Value const& value)
{
    values_[name] = std::shared_ptr<Value>(value.clone());
}

// The returned reference stays valid only while the entry is neither replaced nor removed.
Value const& NameValueMap::value(std::string const& name) const
{
    auto const found = values_.find(name);
    return found == values_.end() ? noneValue() : *found->second;
}

void NameValueMap::remove(std::string const& name)
{
    // Erasing a name that is not present does nothing.
    values_.erase(name);
}

bool NameValueMap::contains(std::string const& name) const
{
    return values_.count(name) != 0;
}

std::vector<std::string> NameValueMap::names() const
{
    // The names come out in the map's own iteration order, one per entry.
    std::vector<std::string> result;
    result.reserve(values_.size());
    for (auto const& entry : values_) {
        result.push_back(entry.first);
    }
    return result;
}

void NameValueMap::clear()
{
    values_.clear();
}

} // namespace es
} // namespace dravik
