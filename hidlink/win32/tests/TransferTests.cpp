// Overlapped report writes and reads against a real overlapped handle (a named pipe).
#include "ScopedApi.h"
#include "TestPipe.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace klhid {
namespace {

using test::ScopedApi;
using test::TestPipe;
using Bytes = std::vector<unsigned char>;

// Counts the events that the layer creates and closes; everything else passes through.
struct EventLedger {
    // Handles returned by createEvent and not yet passed to closeHandle. TearDown expects it
    // empty, so every event the layer makes must be closed by the end of each test.
    static std::set<HANDLE> open;
    static int created;
    static int closed;

    // Replaces CreateEventW, checks the arguments and still creates a real event through
    // realWin32Api, so the overlapped operation on the pipe can complete.
    static HANDLE WINAPI createEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                     BOOL initialState, LPCWSTR name)
    {
        // An auto-reset, unsignalled, unnamed event per operation.
        EXPECT_EQ(attributes, nullptr);
        EXPECT_FALSE(manualReset);
        EXPECT_FALSE(initialState);
        EXPECT_EQ(name, nullptr);
        HANDLE event = realWin32Api().CreateEventW(attributes, manualReset, initialState, name);
        open.insert(event);
        ++created;
        return event;
    }
    // Every CloseHandle passes through here, pipe handles included. Only handles found in open
    // count as closed events.
    static BOOL WINAPI closeHandle(HANDLE handle)
    {
        if (open.erase(handle) != 0)
            ++closed;
        return realWin32Api().CloseHandle(handle);
    }
};
std::set<HANDLE> EventLedger::open;
int EventLedger::created = 0;
int EventLedger::closed = 0;

class TransferTest : public ::testing::Test {
protected:
    // The counters are static and outlive each test, so they are reset before the hooks go into
    // the scoped API table.
    void SetUp() override
    {
        EventLedger::open.clear();
        EventLedger::created = EventLedger::closed = 0;
        scoped.api().CreateEventW = &EventLedger::createEvent;
        scoped.api().CloseHandle = &EventLedger::closeHandle;
    }
    void TearDown() override
    {
        // A count above zero shows the layer really went through the hooked CreateEventW.
        EXPECT_GT(EventLedger::created, 0);
        EXPECT_TRUE(EventLedger::open.empty()) << "an event was left open";
    }

    // For example, pattern(0x40, 3) gives {0x40, 0x41, 0x42}, and values wrap past 0xFF through
    // the cast.
    static Bytes pattern(unsigned char first, int length)
    {
        Bytes bytes(length);
        for (int i = 0; i < length; ++i)
            bytes[i] = static_cast<unsigned char>(first + i);
        return bytes;
    }

    ScopedApi scoped;
};

TEST_F(TransferTest, WholeReportsGoBothWays)
{
    TestPipe pipe;
    const Bytes out = pattern(0, 33);
    EXPECT_EQ(platform::writeReport(pipe.client(), out.data(), 33, 100), 0);
    EXPECT_EQ(pipe.serverRead(33), out);

    const Bytes in = pattern(0x40, 33);
    pipe.serverWrite(in);
    // The 0xAA fill shows which bytes the read overwrote.
    Bytes report(33, 0xAA);
    EXPECT_EQ(platform::readReport(pipe.client(), report.data(), 33, 1000), 0);
    EXPECT_EQ(report, in);
}

TEST_F(TransferTest, ReadWithoutReportTimesOutAndLeavesNothingPending)
{
    TestPipe pipe;
    Bytes report(33, 0xAA);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::readReport(pipe.client(), report.data(), 33, 100), platform::timeoutCode);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The 80 ms lower bound leaves some slack below the 100 ms time-out for clock granularity.
    EXPECT_GE(waited, std::chrono::milliseconds(80)) << "returned before its time-out";
    EXPECT_LT(waited, std::chrono::seconds(10));
    // A timed-out read must copy nothing into the caller's buffer.
    EXPECT_EQ(report, Bytes(33, 0xAA));

    // A read still under way would take this report; the next read must get it.
    const Bytes in = pattern(1, 33);
    pipe.serverWrite(in);
    EXPECT_EQ(platform::readReport(pipe.client(), report.data(), 33, 1000), 0);
    EXPECT_EQ(report, in);
}

TEST_F(TransferTest, WriteThatCannotGoOutTimesOutAndIsWithdrawn)
{
    // The 33-byte write cannot complete until the server reads.
    TestPipe pipe(1);   // no room: a write waits for the reader
    const Bytes withdrawn(33, 0xEE);
    EXPECT_EQ(platform::writeReport(pipe.client(), withdrawn.data(), 33, 100), platform::timeoutCode);
    // Nothing arrives at the server, showing the timed-out write was withdrawn rather than
    // finished later.
    EXPECT_EQ(pipe.serverAvailable(), 0u) << "the timed-out write is still under way";

    const Bytes out = pattern(0, 33);
    Bytes received;
    // The second write needs a reader, so the device thread drains it while the write waits up to
    // 10 s.
    std::thread device([&] { received = pipe.serverRead(33); });
    EXPECT_EQ(platform::writeReport(pipe.client(), out.data(), 33, 10000), 0);
    device.join();
    EXPECT_EQ(received, out);
}

TEST_F(TransferTest, ImmediateFailureGivesItsCode)
{
    TestPipe pipe;
    // With the server end closed, both calls fail at once and the layer must pass on the Win32
    // code unchanged.
    pipe.closeServer();
    const Bytes out(33, 1);
    Bytes report(33, 0xAA);
    EXPECT_EQ(platform::writeReport(pipe.client(), out.data(), 33, 100), ERROR_NO_DATA);
    EXPECT_EQ(platform::readReport(pipe.client(), report.data(), 33, 100), ERROR_BROKEN_PIPE);
    EXPECT_EQ(report, Bytes(33, 0xAA));
}

TEST_F(TransferTest, FailureWhileWaitingGivesItsCode)
{
    TestPipe pipe;
    std::thread unplug([&pipe] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The read is already waiting when the server closes, so the failure comes through the
        // wait, not the start.
        pipe.closeServer();
    });
    Bytes report(33, 0xAA);
    const int result = platform::readReport(pipe.client(), report.data(), 33, 10000);
    unplug.join();
    EXPECT_EQ(result, ERROR_BROKEN_PIPE);
}

// The steps after a time-out, with the operating system's answers scripted.
struct Script {
    static HANDLE device;
    static OVERLAPPED* started;
    static std::vector<std::string> calls;
    static BOOL lastWaitSucceeds;

    static BOOL WINAPI pendingIo(HANDLE handle, LPVOID, DWORD, LPDWORD, LPOVERLAPPED overlapped)
    {
        EXPECT_EQ(handle, device);
        // Recorded so the wait, result and cancel hooks can check they get the same OVERLAPPED and
        // its event.
        started = overlapped;
        calls.push_back("start");
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    static BOOL WINAPI pendingWrite(HANDLE handle, LPCVOID data, DWORD size, LPDWORD count,
                                    LPOVERLAPPED overlapped)
    {
        // Forwarding lets reads and writes log the same calls.
        return pendingIo(handle, const_cast<LPVOID>(data), size, count, overlapped);
    }
    static DWORD WINAPI wait(HANDLE event, DWORD timeoutMs)
    {
        EXPECT_EQ(event, started->hEvent);
        calls.push_back("wait " + std::to_string(timeoutMs));
        return WAIT_TIMEOUT;
    }
    static BOOL WINAPI result(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD, BOOL waitForIt)
    {
        EXPECT_EQ(handle, device);
        EXPECT_EQ(overlapped, started);
        calls.push_back(waitForIt ? "result waiting" : "result");
        if (!waitForIt) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (!lastWaitSucceeds)
            SetLastError(ERROR_OPERATION_ABORTED);
        return lastWaitSucceeds;
    }
    static BOOL WINAPI cancel(HANDLE handle, LPOVERLAPPED overlapped)
    {
        EXPECT_EQ(handle, device);
        EXPECT_EQ(overlapped, started);
        calls.push_back("cancel");
        return TRUE;
    }
};
HANDLE Script::device = reinterpret_cast<HANDLE>(0x4242);
OVERLAPPED* Script::started = nullptr;
std::vector<std::string> Script::calls;
BOOL Script::lastWaitSucceeds = FALSE;

TEST_F(TransferTest, TimedOutOperationIsCancelledAndWaitedFor)
{
    scoped.api().ReadFile = &Script::pendingIo;
    scoped.api().WriteFile = &Script::pendingWrite;
    scoped.api().WaitForSingleObject = &Script::wait;
    scoped.api().GetOverlappedResult = &Script::result;
    scoped.api().CancelIoEx = &Script::cancel;
    // The order the layer must keep after a time-out: a wait with the caller's 250 ms, a
    // non-waiting result check, cancel, then a waiting result before the operation is given up.
    const std::vector<std::string> expected = {"start", "wait 250", "result", "cancel",
                                               "result waiting"};

    struct Case {
        bool isWrite;
        BOOL endedOnItsOwn;   // completed after all, before the cancel took
        int result;
    };
    // When the waiting result succeeds after cancel, the operation ended on its own and gives 0.
    // An aborted one gives the time-out code.
    for (const Case& c : {Case{false, FALSE, platform::timeoutCode}, Case{true, FALSE, platform::timeoutCode},
                          Case{false, TRUE, 0}, Case{true, TRUE, 0}}) {
        SCOPED_TRACE(std::string(c.isWrite ? "write" : "read") + (c.endedOnItsOwn ? ", ended" : ""));
        Script::calls.clear();
        Script::lastWaitSucceeds = c.endedOnItsOwn;
        unsigned char report[33] = {};
        const int result = c.isWrite ? platform::writeReport(Script::device, report, 33, 250)
                                     : platform::readReport(Script::device, report, 33, 250);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Script::calls, expected);
    }
}

HANDLE WINAPI failingCreateEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST(TransferWithoutEvent, FailsWithTheCodeAndStartsNothing)
{
    ScopedApi scoped;
    // Uses TEST, not TEST_F, so only CreateEventW is hooked and TearDown's event checks do not
    // apply.
    scoped.api().CreateEventW = &failingCreateEvent;
    TestPipe pipe;
    unsigned char report[33] = {7};
    EXPECT_EQ(platform::writeReport(pipe.client(), report, 33, 100), ERROR_NOT_ENOUGH_MEMORY);
    // The write must not start without an event, so nothing reaches the server.
    EXPECT_EQ(pipe.serverAvailable(), 0u);
    EXPECT_EQ(platform::readReport(pipe.client(), report, 33, 100), ERROR_NOT_ENOUGH_MEMORY);
}

} // namespace
} // namespace klhid
