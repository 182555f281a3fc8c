/*
 * Process-wide singleton whose log calls ignore their arguments and return at once.
 */
#include "Logger.h"

namespace klhid {

Logger& Logger::getInstance()
{
    static Logger instance;   // thread-safe first use
    return instance;
}

Logger::Logger() = default;
Logger::~Logger() = default;

void Logger::log(const char*) {}

void Logger::logFormat(const char*, ...) {}

} // namespace klhid
