#pragma once

// Typed values of the event server: sensor and actuator readings, object settings, event fields
// and query parameters. Values are immutable once built and may be shared between threads.

#include <dravik/es/export.h>

#include <cstddef>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace dravik {
namespace es {

class TORVI_EXPORT Value {
public:
    // The numbers are stored and switched on; they are not the wire numbers.
    enum Type : int {
        None = 0,
        Id = 10,
        Bool = 20,
        Int = 30,
        Float = 40,
        String = 50,
        Date = 60,
        Time = 70,
        DateTime = 80,
        Timestamp = 90,
        Data = 100,
    };

    virtual ~Value();

    // The numeric conversions store into ok (when not null) whether they succeeded.
    virtual bool toBool() const = 0;
    virtual int toInt(bool* ok = nullptr) const = 0;
    virtual long toLong(bool* ok = nullptr) const = 0;
    virtual long long toLongLong(bool* ok = nullptr) const = 0;
    virtual double toDouble(bool* ok = nullptr) const = 0;
    virtual std::string toString() const = 0;
    // A new heap copy of the same class, owned by the caller.
    virtual Value* clone() const = 0;

    Type type() const { return type_; }

protected:
    explicit Value(Type type) : type_(type) {}
    Value(Value const& other) = default;
    Value& operator=(Value const&) = delete;

private:
    Type type_;
};

class TORVI_EXPORT NoneValue : public Value {
public:
    NoneValue();
    NoneValue(NoneValue const& other);
    ~NoneValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;
};

class TORVI_EXPORT IdValue : public Value {
public:
    explicit IdValue(long long id);
    IdValue(IdValue const& other);
    ~IdValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;

    long long get() const { return id_; }

private:
    long long id_;
};

class TORVI_EXPORT BoolValue : public Value {
public:
    explicit BoolValue(bool value);
    BoolValue(BoolValue const& other);
    ~BoolValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;

    bool get() const { return value_; }

private:
    bool value_;
};

class TORVI_EXPORT IntValue : public Value {
public:
    explicit IntValue(long long value);
    IntValue(IntValue const& other);
    ~IntValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;

    long long get() const { return value_; }

private:
    long long value_;
};

class TORVI_EXPORT FloatValue : public Value {
public:
    explicit FloatValue(double value);
    FloatValue(FloatValue const& other);
    ~FloatValue() override;

    bool toBool() const override;
    // Truncated toward zero; NaN, an infinity or a number outside the target type fails
    // (NaN gives 0, the others the nearest limit of the type).
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;

    double get() const { return value_; }

private:
    double value_;
};

class TORVI_EXPORT StringValue : public Value {
public:
    explicit StringValue(std::string const& value);
    StringValue(StringValue const& other);
    ~StringValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;

    std::string const& get() const { return value_; }

private:
    std::string value_;
};

// A calendar date; nothing is validated (month 1 is January).
class TORVI_EXPORT DateValue : public Value {
public:
    DateValue(int year, int month, int day);
    DateValue(DateValue const& other);
    ~DateValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;

    int year() const { return year_; }
    int month() const { return month_; }
    int day() const { return day_; }

private:
    int year_;
    int month_;
    int day_;
};

// A time of day; nothing is validated.
class TORVI_EXPORT TimeValue : public Value {
public:
    TimeValue(int hours, int minutes, int seconds, int milliseconds);
    TimeValue(TimeValue const& other);
    ~TimeValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;

    int hours() const { return hours_; }
    int minutes() const { return minutes_; }
    int seconds() const { return seconds_; }
    int milliseconds() const { return milliseconds_; }

private:
    int hours_;
    int minutes_;
    int seconds_;
    int milliseconds_;
};

class TORVI_EXPORT DateTimeValue : public Value {
public:
    DateTimeValue(DateValue const& date, TimeValue const& time);
    DateTimeValue(DateTimeValue const& other);
    ~DateTimeValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;

    DateValue const& date() const { return date_; }
    TimeValue const& time() const { return time_; }

private:
    DateValue date_;
    TimeValue time_;
};

// Milliseconds since 1970-01-01 00:00:00 UTC (proleptic Gregorian calendar, no leap seconds).
class TORVI_EXPORT TimestampValue : public Value {
public:
    explicit TimestampValue(long long milliseconds);
    // The date-time taken as local time at offsetSeconds east of UTC. Throws an error derived
    // from std::out_of_range when the date is not a valid date of the years 1400 to 9999.
    TimestampValue(DateTimeValue const& dateTime, int offsetSeconds);
    TimestampValue(TimestampValue const& other);
    ~TimestampValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    // Throws like dateTime() for a time outside the years 1400 to 9999.
    std::string toString() const override;
    Value* clone() const override;

    long long get() const { return milliseconds_; }
    // The wall-clock date and time at offsetSeconds east of UTC. Throws an error derived from
    // std::out_of_range when that falls outside the years 1400 to 9999.
    DateTimeValue dateTime(int offsetSeconds) const;
    // Now, in whole milliseconds since 1970-01-01 00:00:00 UTC.
    static long long current();

private:
    long long milliseconds_;
};

// Bytes of any kind with a free-text data type (such as a media type, may be empty).
class TORVI_EXPORT DataValue : public Value {
public:
    DataValue(std::string const& data, std::string const& dataType);
    DataValue(DataValue const& other);
    ~DataValue() override;

    bool toBool() const override;
    int toInt(bool* ok = nullptr) const override;
    long toLong(bool* ok = nullptr) const override;
    long long toLongLong(bool* ok = nullptr) const override;
    double toDouble(bool* ok = nullptr) const override;
    std::string toString() const override;
    Value* clone() const override;

    char const* data() const { return data_.data(); }
    std::size_t size() const { return data_.size(); }
    std::string const& dataType() const { return dataType_; }

private:
    std::string data_;
    std::string dataType_;
};

// The one process-wide none value.
TORVI_EXPORT Value const& noneValue();

// Shared, possibly null holder of one value; copies share it.
class TORVI_EXPORT ValuePtr {
public:
    // Takes ownership of value, which may be null.
    explicit ValuePtr(Value* value = nullptr);
    // Holds a clone of value.
    ValuePtr(Value const& value);
    ValuePtr(ValuePtr const& other) = default;
    ValuePtr& operator=(ValuePtr const& other) = default;
    ~ValuePtr();

    void reset(Value* value = nullptr);
    Value* get() const { return value_.get(); }
    Value* operator->() const { return value_.get(); }
    bool isNull() const { return !value_; }
    // The held value, or the none value when null.
    Value const& value() const { return value_ ? *value_ : noneValue(); }
    Value const& operator*() const { return value(); }

private:
    std::shared_ptr<Value> value_;
};

// Values by name, in ascending byte order of the names. Every stored value is a clone owned
// by the map. No lock: concurrent readers are safe, a writer needs outside exclusion.
class TORVI_EXPORT NameValueMap {
public:
    NameValueMap();
    // Clones every value.
    NameValueMap(NameValueMap const& other);
    // Shares the other map's values (they are immutable).
    NameValueMap& operator=(NameValueMap const& other);
    ~NameValueMap();

    void setValue(std::string const& name, Value const& value);
    // The stored value, or the none value when the name is absent.
    Value const& value(std::string const& name) const;
    void remove(std::string const& name);
    bool contains(std::string const& name) const;
    std::vector<std::string> names() const;
    std::size_t size() const { return values_.size(); }
    bool isEmpty() const { return values_.empty(); }
    void clear();

private:
    std::map<std::string, std::shared_ptr<Value>> values_;
};

// "{" + the 64-bit pattern as 16 lower-case hexadecimal digits + "}".
TORVI_EXPORT std::string idToString(long long id);

// "true" or "false".
TORVI_EXPORT std::string toString(bool value);

// Plain decimal, independent of the process locale.
template <typename T>
typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value, std::string>::type
toString(T value)
{
    return std::to_string(value);
}

// Six significant digits, the shorter of fixed and scientific notation (as printf's %g),
// independent of the process locale.
template <typename T>
typename std::enable_if<std::is_floating_point<T>::value, std::string>::type toString(T value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Parses a whole text (white space around it allowed) with the conventions of the C locale,
// whatever the process locale is. Defined for bool, int, long, long long and double; ok (when
// not null) tells whether the text was a valid number within range. Integers take a base
// prefix: 0x for hexadecimal, 0 for octal. bool takes an integer (true when not 0) or the words
// true and false in any case.
template <typename T>
T fromString(std::string const& text, bool* ok = nullptr);

template <>
TORVI_EXPORT bool fromString<bool>(std::string const& text, bool* ok);
template <>
TORVI_EXPORT int fromString<int>(std::string const& text, bool* ok);
template <>
TORVI_EXPORT long fromString<long>(std::string const& text, bool* ok);
template <>
TORVI_EXPORT long long fromString<long long>(std::string const& text, bool* ok);
template <>
TORVI_EXPORT double fromString<double>(std::string const& text, bool* ok);

} // namespace es
} // namespace dravik
