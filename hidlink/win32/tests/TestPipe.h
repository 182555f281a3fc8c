// A connected named pipe: the client end is opened for overlapped I/O like a
// device interface; the server end plays the device.
#pragma once

#include "win32/Win32Api.h"

#include <string>
#include <vector>

namespace klhid {
namespace test {

class TestPipe {
public:
    // inBufferSize: room for what the client writes before a write has to wait.
    explicit TestPipe(DWORD inBufferSize = 4096);
    ~TestPipe();

    HANDLE client() const { return clientHandle; }
    HANDLE server() const { return serverHandle; }

    // The client end is now owned by the caller (who closes it).
    HANDLE takeClient();
    // Closes the server end: the client's next operation fails.
    void closeServer();

    // The device side, blocking.
    void serverWrite(const std::vector<unsigned char>& bytes);
    std::vector<unsigned char> serverRead(DWORD count);
    // Bytes waiting for the server to read.
    DWORD serverAvailable() const;

    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;

private:
    HANDLE serverHandle = INVALID_HANDLE_VALUE;
    HANDLE clientHandle = INVALID_HANDLE_VALUE;
};

} // namespace test
} // namespace klhid
