// The klsim program run as a child process: started with its options, waited
// for until its ready line, then driven by its commands on standard input.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace klsim {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();   // quits the program, or kills it when it does not end

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Runs program with args and waits for "klsim ready NODE". False with a
    // message when it does not start or say it is ready in time.
    bool start(const std::string& program, const std::vector<std::string>& args,
               std::string& error, int timeoutMs = 5000);

    const std::string& nodePath() const { return node_; }
    pid_t pid() const { return pid_; }

    // Sends one command and returns the line that answers it ("klsim ok ...",
    // "klsim error ..." or "klsim report ..."); empty when none came in time.
    std::string command(const std::string& line, int timeoutMs = 5000);

    // Ends the program through "quit" and returns its last report line (empty
    // when it gave none); then waits for it to exit.
    std::string quit(int timeoutMs = 5000);

    // The key=value fields of a report line.
    static std::map<std::string, std::string> fields(const std::string& reportLine);

private:
    std::string readLine(int timeoutMs);
    void reap(int timeoutMs);

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffered_;
    std::string node_;
};

} // namespace klsim
