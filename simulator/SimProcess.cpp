/*
 * Runs an external simulator program as a child process with its stdin and stdout on pipes, and
 * exchanges one-line messages with it. start spawns the child, waits for a line beginning "klsim
 * ready " and keeps the rest of that line as node_. command writes one line and reads one answer
 * line. quit sends "quit", keeps the report line from the child's remaining output and reaps the
 * child, killing it if the deadline passes. Every read goes through readLine, which keeps unread
 * bytes in buffered_ between calls, so a chunk that holds several lines loses none of them.
 */
#include "klsim/SimProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace klsim {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now until deadline, clamped at 0, so that poll gets a timeout that is never
// negative and returns at once after the deadline.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

// Gives a child that is still running up to 2000 ms to answer quit before reap kills it.
SimProcess::~SimProcess()
{
    if (pid_ > 0)
        quit(2000);
}

bool SimProcess::start(const std::string& program, const std::vector<std::string>& args,
                       std::string& error, int timeoutMs)
{
    int in[2], out[2];
    // O_CLOEXEC stops these pipe ends from leaking into the child. The dup2 actions give the child
    // its own copies as stdin and stdout, and dup2 clears close-on-exec on those copies.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    // argv[0] is the program path itself, and the array ends with nullptr as posix_spawn requires.
    // The pointers point into program and args, which outlive the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int r = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // After the spawn, the parent closes the child's ends. If it kept the write end of out, a read
    // would never see end of file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    // pid_ is set back to -1, so quit and the destructor treat the process as never started.
    if (r != 0) {
        error = "cannot start " + program + ": " + std::strerror(r);
        pid_ = -1;
        return false;
    }

    // With a first line of "klsim ready abc", node_ becomes "abc". A missing or different line
    // fails the start.
    const std::string line = readLine(timeoutMs);
    static const char ready[] = "klsim ready ";
    if (line.compare(0, sizeof ready - 1, ready) != 0) {
        error = line.empty() ? "klsim gave no ready line" : "klsim said: " + line;
        // quit closes the child's input and reaps it, so a failed start leaves no child process
        // behind.
        quit(1000);
        return false;
    }
    node_ = line.substr(sizeof ready - 1);
    return true;
}

std::string SimProcess::command(const std::string& line, int timeoutMs)
{
    // An empty answer can mean several things: not started, already quit, a short write, or no
    // line within timeoutMs.
    if (toChild_ < 0)
        return std::string();
    const std::string text = line + "\n";
    if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::string();
    return readLine(timeoutMs);
}

std::string SimProcess::quit(int timeoutMs)
{
    if (pid_ <= 0)
        return std::string();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Closing the write end after "quit" also gives the child end of file on stdin.
    if (toChild_ >= 0) {
        (void)!::write(toChild_, "quit\n", 5);
        ::close(toChild_);
        toChild_ = -1;
    }
    std::string report;
    // Lines are read until one comes back empty: end of file, an error, the deadline, or a blank
    // line from the child. The last line starting "klsim report " is kept. reap then gets only
    // what is left of the same deadline.
    for (std::string line; !(line = readLine(msLeft(deadline))).empty();) {
        if (line.compare(0, 13, "klsim report ") == 0)
            report = line;
    }
    reap(msLeft(deadline));
    return report;
}

void SimProcess::reap(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // Polls every 5 ms with WNOHANG so the wait is bounded. After the deadline, SIGKILL and a
    // blocking waitpid collect the child. A waitpid error also ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    // The read end is closed only after reaping, so quit could drain the child's last output
    // first.
    if (fromChild_ >= 0)
        ::close(fromChild_);
    fromChild_ = -1;
}

std::string SimProcess::readLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A complete buffered line is served first, with its newline removed. Bytes after it wait
        // for the next call.
        const std::size_t eol = buffered_.find('\n');
        if (eol != std::string::npos) {
            std::string line = buffered_.substr(0, eol);
            buffered_.erase(0, eol + 1);
            return line;
        }
        if (fromChild_ < 0)
            return std::string();
        pollfd p{fromChild_, POLLIN, 0};
        const int r = ::poll(&p, 1, msLeft(deadline));
        // Interrupted polls retry with the time that remains. A timeout, an error or end of file
        // returns an empty string, and any partial line stays buffered.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::string();
        char chunk[4096];
        const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
        if (n <= 0)
            return std::string();
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Splits on whitespace and keeps each word containing '=', cut at the first '='. A repeated key
// keeps its last value. For example, "klsim report digest=ab complete=1" gives digest→ab and
// complete→1.
std::map<std::string, std::string> SimProcess::fields(const std::string& reportLine)
{
    std::map<std::string, std::string> out;
    std::istringstream in(reportLine);
    for (std::string word; in >> word;) {
        const std::size_t eq = word.find('=');
        if (eq != std::string::npos)
            out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
}

} // namespace klsim
