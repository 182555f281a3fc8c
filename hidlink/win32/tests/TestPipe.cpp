/*
 * Creates a connected pair of named-pipe ends within one process. The constructor creates a
 * single-instance byte pipe under a name unique to the process and a counter, opens the client end
 * with the real CreateFileW, then connects the server end. takeClient hands the client end over,
 * while the blocking server-side write, read and peek play the device. The destructor closes
 * whichever ends remain.
 */
#include "TestPipe.h"

#include <gtest/gtest.h>

#include <atomic>

namespace klhid {
namespace test {

namespace {

std::wstring uniquePipeName()
{
    // Atomic, so pipes made on different threads never share a name; the process ID keeps test
    // processes running at the same time apart.
    static std::atomic<unsigned> counter{0};
    return L"\\\\.\\pipe\\klhid-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++);
}

} // namespace

TestPipe::TestPipe(DWORD inBufferSize)
{
    const std::wstring name = uniquePipeName();
    serverHandle = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                    inBufferSize, 0, nullptr);
    EXPECT_NE(serverHandle, INVALID_HANDLE_VALUE) << "CreateNamedPipeW: " << GetLastError();
    // The real CreateFileW, also while a test has replaced the table's.
    clientHandle = realWin32Api().CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(clientHandle, INVALID_HANDLE_VALUE) << "CreateFileW: " << GetLastError();
    // The client connected before this call, so failure with ERROR_PIPE_CONNECTED is the expected
    // outcome.
    if (!ConnectNamedPipe(serverHandle, nullptr)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    }
}

TestPipe::~TestPipe()
{
    // Skipped after takeClient, which leaves INVALID_HANDLE_VALUE behind.
    if (clientHandle != INVALID_HANDLE_VALUE)
        realWin32Api().CloseHandle(clientHandle);
    closeServer();
}

HANDLE TestPipe::takeClient()
{
    HANDLE handle = clientHandle;
    clientHandle = INVALID_HANDLE_VALUE;
    return handle;
}

void TestPipe::closeServer()
{
    if (serverHandle != INVALID_HANDLE_VALUE) {
        realWin32Api().CloseHandle(serverHandle);
        serverHandle = INVALID_HANDLE_VALUE;
    }
}

void TestPipe::serverWrite(const std::vector<unsigned char>& bytes)
{
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(serverHandle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr))
        << GetLastError();
    ASSERT_EQ(written, bytes.size());
}

std::vector<unsigned char> TestPipe::serverRead(DWORD count)
{
    std::vector<unsigned char> bytes(count);
    DWORD total = 0;
    // A byte pipe can return fewer bytes than asked for, so this loops. It stops on a failure or a
    // zero-byte read, and the result is cut to what arrived.
    while (total < count) {
        DWORD got = 0;
        if (!ReadFile(serverHandle, bytes.data() + total, count - total, &got, nullptr) || got == 0)
            break;
        total += got;
    }
    bytes.resize(total);
    return bytes;
}

DWORD TestPipe::serverAvailable() const
{
    DWORD available = 0;
    PeekNamedPipe(serverHandle, nullptr, 0, nullptr, &available, nullptr);
    return available;
}

} // namespace test
} // namespace klhid
