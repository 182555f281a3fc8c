// Stand-in HID interfaces behind the device layer's Windows call table. Each open
// of an interface gives the client end of a fresh named pipe, so reports really
// flow, while enumeration, attributes, parser data, sharing and the flush of the
// input queue (what the device side wrote and the client has not read) are the fake's.
#pragma once

#include "ScopedApi.h"
#include "TestPipe.h"

#include <memory>
#include <string>
#include <vector>

namespace klhid {
namespace test {

struct FakeInterface {
    std::wstring path;
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    int inputLength = 33;
    int outputLength = 33;
    // Failures to stage.
    int reportedDetailSize = -1;   // what the size query answers; -1: the true size
    bool detailFails = false;
    bool openFails = false;
    bool attributesFail = false;
    bool parserDataFails = false;
    bool capsFail = false;
};

// One CreateFileW that the fake answered with a handle.
struct FakeOpen {
    std::size_t interfaceIndex;
    DWORD shareMode;
    HANDLE handle;
    int closes = 0;
    std::unique_ptr<TestPipe> pipe;   // server end: the device
    int flushes = 0;                  // HidD_FlushQueue calls on the handle
};

class FakeHid {
public:
    explicit FakeHid(std::vector<FakeInterface> interfaces);
    ~FakeHid();

    std::vector<FakeInterface> interfaces;
    bool listFails = false;

    // What the layer did.
    std::vector<DWORD> shareModes;        // of every CreateFileW, in order
    std::vector<FakeOpen> opens;          // every handle handed out
    int strayCloses = 0;                  // closes of handles not open (twice closed)
    int listsOpen = 0;
    int parserDataOpen = 0;
    int detailCallsWithoutBlock = 0;
    int detailCallsWithBlock = 0;

    // Handles handed out and not closed.
    int openHandles() const;
    // Every handle handed out closed exactly once.
    bool everyHandleClosedOnce() const;
    // The device side of the open handle.
    TestPipe& deviceSide(HANDLE handle);

    // The interface list that the fake hands out.
    static HDEVINFO interfaceList();

    static FakeHid* current;

private:
    ScopedApi scoped;
};

} // namespace test
} // namespace klhid
