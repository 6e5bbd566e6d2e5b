#pragma once

#include <dravik/es/export.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dravik {
namespace es {

// Severity of a log line; the numbers are those of the transport's log levels.
enum class LogLevel : std::int32_t {
    Trace = 0,
    Info = 1,
    Warning = 2,
    Error = 3,
};

using LogFunction = std::function<void(std::string const& text, LogLevel level)>;

// The shared part of every Logger copy: the log function and the minimum level.
class TORVI_EXPORT LoggerImpl {
public:
    LoggerImpl(LogFunction function, LogLevel level);
    ~LoggerImpl();

    LoggerImpl(LoggerImpl const&) = delete;
    LoggerImpl& operator=(LoggerImpl const&) = delete;

    // Passes the line to the function when its level reaches the minimum.
    // The function is called without any lock held, on the logging thread.
    void logMessage(std::string const& text, LogLevel level) const;

    void setLevel(LogLevel level);
    LogLevel level() const;

private:
    LogFunction const function_;
    std::atomic<LogLevel> level_;
};

// Log sink handed to a Context. Copies share one implementation, so a level set
// through any copy applies to all of them.
class TORVI_EXPORT Logger {
public:
    // Console logger: informational lines to standard output, warnings and errors
    // to standard error, one line at a time across the process.
    explicit Logger(LogLevel level);
    Logger(LogFunction function, LogLevel level);
    explicit Logger(std::shared_ptr<LoggerImpl> const& impl);
    ~Logger();

    // Operations on a Logger without implementation do nothing; level() is then Trace.
    void logMessage(std::string const& text, LogLevel level) const;
    void setLevel(LogLevel level);
    LogLevel level() const;

    std::shared_ptr<LoggerImpl> impl() const;

private:
    std::shared_ptr<LoggerImpl> impl_;
};

// The process-wide console log function (shared by every console Logger).
TORVI_EXPORT LogFunction consoleLogFunction();

} // namespace es
} // namespace dravik
