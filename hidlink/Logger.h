// The library's process-wide log. In this system it discards what it is given:
// call sites report here so that there is one place to send them.
#pragma once

namespace klhid {

class Logger {
public:
    static Logger& getInstance();

    virtual ~Logger();

    void log(const char* text);
    // printf-style; neither the format nor the arguments are looked at.
    void logFormat(const char* format, ...);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger();
};

} // namespace klhid
