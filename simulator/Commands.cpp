/*
 * Parses one line of the simulator's text control protocol into whitespace-separated words,
 * applies it to a DeviceModel and a PlugControl, and leaves a one-line answer. runCommand returns
 * false only for a bare "quit". Every other line returns true, including empty, unknown and
 * malformed ones. Answers are "ok " plus the line, "error ..." or the report line that reportLine
 * builds from the model's stats. Numeric arguments go through parseNumber, which enforces a
 * separate maximum for each command.
 */
#include "klsim/Commands.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace klsim {

// strtoull with base 0 accepts decimal, 0x hex and leading-0 octal. A leading '-' is refused
// before parsing because strtoull would otherwise negate it into a huge value. The parse also
// fails on trailing characters, on ERANGE, or above max, so "0x10" fails when max is 15. value may
// already be overwritten when false comes back.
bool parseNumber(const std::string& text, unsigned long long max, unsigned long long& value)
{
    if (text.empty() || text[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0' && value <= max;
}

std::string reportLine(const DeviceModel& model, bool plugged)
{
    return std::string("report plugged=") + (plugged ? "1" : "0") + " " + model.stats().line();
}

bool runCommand(const std::string& line, DeviceModel& model, PlugControl& device,
                std::string& answer)
{
    // Cleared first so that an empty line, which returns true at once, answers nothing.
    answer.clear();
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return true;
    const std::string& verb = words[0];
    unsigned long long a = 0, b = 0, c = 0;
    std::string error;

    // Each verb is matched together with an exact word count, so "quit now" or "report x" falls
    // through to the unknown-command answer.
    if (verb == "quit" && words.size() == 1)
        return false;
    if (verb == "report" && words.size() == 1) {
        answer = reportLine(model, device.plugged());
        return true;
    }
    if (verb == "plug" && words.size() == 1) {
        if (!device.plug(error)) {
            answer = "error " + error;
            return true;
        }
    } else if (verb == "unplug" && words.size() == 1) {
        device.unplug();
    } else if (verb == "fault" && words.size() >= 3 && words.size() <= 5) {
        Kind kind;
        Fault fault;
        if (!kindFromName(words[1], kind) || !faultFromName(words[2], fault) ||
            (words.size() > 3 && !parseNumber(words[3], 1000000000, b)) ||
            (words.size() > 4 && !parseNumber(words[4], 3600000, c))) {
            answer = "error bad fault: " + line;
            return true;
        }
        model.injectFault(kind, fault, words.size() > 3 ? static_cast<int>(b) : 1,
                          static_cast<unsigned>(c));
    } else if (verb == "clear" && words.size() == 1) {
        model.clearFaults();
    } else if (verb == "pace" && words.size() == 2 && parseNumber(words[1], 10000000, a)) {
        model.setPace(std::chrono::microseconds(a));
    } else if (verb == "pull" && words.size() == 1) {
        model.pullPlug();
        device.unplug();
    } else if (verb == "pull" && words.size() == 2 && parseNumber(words[1], ~0ULL, a) && a > 0) {
        model.pullPlugAtWrite(a);
    } else if (verb == "mode" && words.size() == 2 && parseNumber(words[1], 0xFF, a)) {
        model.setMode(static_cast<std::uint8_t>(a));
    } else if (verb == "version" && words.size() == 2 && parseNumber(words[1], 0xFFFF, a)) {
        model.setSoftwareVersion(static_cast<std::uint16_t>(a));
    } else {
        answer = "error unknown command: " + line;
        return true;
    }
    // Every accepted change echoes its own line back.
    answer = "ok " + line;
    return true;
}

} // namespace klsim
