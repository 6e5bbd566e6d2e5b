/*
 * Filters log messages by a level and hands those that pass to a log function. Logger is a handle
 * over a shared LoggerImpl, so copies made from one impl share both the level and the function. An
 * empty handle drops every message and reports Trace as its level. The default function writes to
 * the console through one ConsoleLogger shared by every console logger in the process, so their
 * lines never interleave.
 */
#include "dravik/es/logger.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace {

using dravik::es::LogLevel;

// Serialises the console lines of every console logger of the process.
class ConsoleLogger {
public:
    void logMessage(std::string const& text, LogLevel level)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Errors and warnings go to stderr with a prefix, Trace and Info go to stdout as they are,
        // and any other level is dropped.
        switch (level) {
        case LogLevel::Error:
            std::cerr << "ERROR: " << text << std::endl;
            break;
        case LogLevel::Warning:
            std::cerr << "WARNING: " << text << std::endl;
            break;
        case LogLevel::Trace:
        case LogLevel::Info:
            std::cout << text << std::endl;
            break;
        default:
            break;
        }
    }

private:
    std::mutex mutex_;
};

} // namespace

namespace dravik {
namespace es {

LoggerImpl::LoggerImpl(LogFunction function, LogLevel level)
    : function_(std::move(function))
    , level_(level)
{
}

LoggerImpl::~LoggerImpl() = default;

void LoggerImpl::logMessage(std::string const& text, LogLevel level) const
{
    // A message passes when its level's numeric value is at least the threshold's. A logger built
    // with an empty function drops everything.
    if (static_cast<std::int32_t>(level) >= static_cast<std::int32_t>(level_.load()) && function_)
        function_(text, level);
}

void LoggerImpl::setLevel(LogLevel level)
{
    // The level is atomic, so a change made from another thread applies from the next message on,
    // without a lock.
    level_.store(level);
}

LogLevel LoggerImpl::level() const
{
    return level_.load();
}

Logger::Logger(LogLevel level)
    : impl_(std::make_shared<LoggerImpl>(consoleLogFunction(), level))
{
}

Logger::Logger(LogFunction function, LogLevel level)
    : impl_(std::make_shared<LoggerImpl>(std::move(function), level))
{
}

Logger::Logger(std::shared_ptr<LoggerImpl> const& impl)
    : impl_(impl)
{
}

Logger::~Logger() = default;

void Logger::logMessage(std::string const& text, LogLevel level) const
{
    if (impl_)
        impl_->logMessage(text, level);
}

void Logger::setLevel(LogLevel level)
{
    if (impl_)
        impl_->setLevel(level);
}

LogLevel Logger::level() const
{
    return impl_ ? impl_->level() : LogLevel::Trace;
}

std::shared_ptr<LoggerImpl> Logger::impl() const
{
    return impl_;
}

LogFunction consoleLogFunction()
{
    // This is built once, on first call. Every returned copy captures the same ConsoleLogger and
    // therefore the same mutex.
    static LogFunction const function = [] {
        auto console = std::make_shared<ConsoleLogger>();
        return LogFunction([console](std::string const& text, LogLevel level) {
            console->logMessage(text, level);
        });
    }();
    return function;
}

} // namespace es
} // namespace dravik
