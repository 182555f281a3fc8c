// Report writes and reads of an opened device: the report ID in front, lengths
// from the HID parser, and the caller's buffer on failure. The device side is
// the server end of a named pipe.
#include "FakeHid.h"
#include "HIDDevice.h"
#include "HIDTransmission.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace klhid {
namespace {

using test::FakeHid;
using test::FakeInterface;
using test::ScopedApi;
using test::TestPipe;
using Bytes = std::vector<unsigned char>;

Bytes pattern(unsigned char first, int length)
{
    Bytes bytes(length);
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class DeviceIo : public ::testing::Test {
protected:
    // Opens a stand-in interface with the given report lengths.
    void open(int inputLength, int outputLength)
    {
        FakeInterface i;
        i.path = L"\\\\?\\hid#vid_1111&pid_0001";
        i.vendorId = 0x1111;
        i.productId = 0x0001;
        i.inputLength = inputLength;
        i.outputLength = outputLength;
        hid = std::make_unique<FakeHid>(std::vector<FakeInterface>{i});
        HIDDeviceIdentifier identifier;
        ASSERT_EQ(identifier.setPath(i.path.c_str()), 0);
        ASSERT_EQ(openDevice(identifier, &device), 0);
    }
    TestPipe& deviceSide() { return hid->deviceSide(device->impl->handle); }

    void TearDown() override
    {
        if (device != nullptr)
            device->release();
        if (hid != nullptr) {
            EXPECT_TRUE(hid->everyHandleClosedOnce());
        }
    }

    std::unique_ptr<FakeHid> hid;
    HIDDevice* device = nullptr;
};

TEST_F(DeviceIo, WriteSendsTheWholeReportBehindReportIdZero)
{
    open(33, 33);
    const Bytes first = pattern(1, 32);
    ASSERT_EQ(device->write(first.data(), 32, 100), 0);
    EXPECT_EQ(deviceSide().serverRead(33), cat({0}, first));

    // More than fits: cut to the report.
    const Bytes longer = pattern(0x80, 40);
    ASSERT_EQ(device->write(longer.data(), 40, 100), 0);
    EXPECT_EQ(deviceSide().serverRead(33), cat({0}, Bytes(longer.begin(), longer.begin() + 32)));

    // Less: the rest of the report is what the previous write left.
    const Bytes shorter(5, 0xEE);
    ASSERT_EQ(device->write(shorter.data(), 5, 100), 0);
    EXPECT_EQ(deviceSide().serverRead(33),
              cat(cat({0}, shorter), Bytes(longer.begin() + 5, longer.begin() + 32)));
    EXPECT_EQ(deviceSide().serverAvailable(), 0u);
}

TEST_F(DeviceIo, ReadDropsTheReportId)
{
    open(33, 33);
    const Bytes report = pattern(1, 32);
    deviceSide().serverWrite(cat({0}, report));
    Bytes buffer(32, 0xAA);
    ASSERT_EQ(device->read(buffer.data(), 32, 1000), 0);
    EXPECT_EQ(buffer, report);

    // More room than the report: only the report is copied.
    const Bytes next = pattern(0x40, 32);
    deviceSide().serverWrite(cat({0}, next));
    Bytes roomy(40, 0xAA);
    ASSERT_EQ(device->read(roomy.data(), 40, 1000), 0);
    EXPECT_EQ(roomy, cat(next, Bytes(8, 0xAA)));
}

TEST_F(DeviceIo, OtherReportLengths)
{
    // Short reports: a write is cut, a read fills only what the report holds.
    open(2, 9);
    const Bytes data = pattern(1, 32);
    ASSERT_EQ(device->write(data.data(), 32, 100), 0);
    EXPECT_EQ(deviceSide().serverRead(9), cat({0}, Bytes(data.begin(), data.begin() + 8)));
    EXPECT_EQ(deviceSide().serverAvailable(), 0u);

    deviceSide().serverWrite({0, 0x7F});
    Bytes buffer(32, 0xAA);
    ASSERT_EQ(device->read(buffer.data(), 32, 1000), 0);
    EXPECT_EQ(buffer, cat({0x7F}, Bytes(31, 0xAA)));
}

TEST_F(DeviceIo, LongReportGoesOutWhole)
{
    open(65, 65);
    const Bytes data = pattern(1, 32);
    ASSERT_EQ(device->write(data.data(), 32, 100), 0);
    const Bytes sent = deviceSide().serverRead(65);
    ASSERT_EQ(sent.size(), 65u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 33), cat({0}, data));
}

TEST_F(DeviceIo, ReadTimeOutLeavesTheBufferAndLosesNoReport)
{
    open(33, 33);
    Bytes buffer(32, 0xAA);
    EXPECT_EQ(device->read(buffer.data(), 32, 50), 996);
    EXPECT_EQ(buffer, Bytes(32, 0xAA));

    const Bytes report = pattern(1, 32);
    deviceSide().serverWrite(cat({0}, report));
    ASSERT_EQ(device->read(buffer.data(), 32, 1000), 0);
    EXPECT_EQ(buffer, report);
}

TEST_F(DeviceIo, FailuresGiveTheSystemCodeAndLeaveTheBuffer)
{
    open(33, 33);
    deviceSide().closeServer();   // the device is gone
    Bytes buffer(32, 0xAA);
    EXPECT_EQ(device->read(buffer.data(), 32, 100), ERROR_BROKEN_PIPE);
    EXPECT_EQ(buffer, Bytes(32, 0xAA));
    EXPECT_EQ(device->write(buffer.data(), 32, 100), ERROR_NO_DATA);
    // The flush before an acknowledged request fails too; the write's code is the result.
    HIDTransmission transmission(device);
    EXPECT_EQ(transmission.sendVerUpSelect(), ERROR_NO_DATA);
}

// The table's HidD_FlushQueue and WriteFile, in the order they are called.
struct CallOrder {
    static std::vector<std::pair<char, HANDLE>> calls;
    static decltype(&::HidD_FlushQueue) flush;   // the one in the table before

    static BOOLEAN WINAPI flushQueue(HANDLE handle)
    {
        calls.emplace_back('f', handle);
        return flush(handle);
    }
    static BOOL WINAPI writeFile(HANDLE handle, LPCVOID data, DWORD size, LPDWORD written,
                                 LPOVERLAPPED overlapped)
    {
        calls.emplace_back('w', handle);
        return realWin32Api().WriteFile(handle, data, size, written, overlapped);
    }
};
std::vector<std::pair<char, HANDLE>> CallOrder::calls;
decltype(&::HidD_FlushQueue) CallOrder::flush = nullptr;

TEST_F(DeviceIo, AnAcknowledgedRequestFlushesTheQueueBeforeItsWrite)
{
    open(33, 33);
    ScopedApi order;
    CallOrder::calls.clear();
    CallOrder::flush = order.api().HidD_FlushQueue;
    order.api().HidD_FlushQueue = &CallOrder::flushQueue;
    order.api().WriteFile = &CallOrder::writeFile;

    // An acknowledge that came after its request's time-out waits in the queue;
    // the device refuses the end data that follows.
    Bytes ack(33, 0);
    ack[2] = 0xFB;
    ack[3] = 0x06;
    Bytes nak = ack;
    nak[3] = 0x15;
    TestPipe& side = deviceSide();
    side.serverWrite(ack);
    Bytes request;
    std::thread answer([&] {
        request = side.serverRead(33);
        side.serverWrite(nak);
    });
    HIDTransmission transmission(device);
    const unsigned char data[29] = {};
    int sent = -1;
    EXPECT_EQ(transmission.sendVerUpEndData(data, 26, sent), resultNak);
    answer.join();

    ASSERT_EQ(request.size(), 33u);
    EXPECT_EQ(request[2], 0xFE);
    const HANDLE handle = device->impl->handle;
    const std::vector<std::pair<char, HANDLE>> expected = {{'f', handle}, {'w', handle}};
    EXPECT_EQ(CallOrder::calls, expected);
}

} // namespace
} // namespace klhid
