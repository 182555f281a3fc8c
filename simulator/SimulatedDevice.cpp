/*
 * Puts a DeviceModel behind a HID device object. The constructor sets impl's report lengths,
 * zero-filled buffers and path, plus the vendor and product ids. write and read then pass reports
 * to and from the model. In impl's buffers, byte 0 is a report ID of 0, and the model only sees
 * the bytes after it.
 */
#include "klsim/SimulatedDevice.h"

#include <cstring>

namespace klsim {

namespace {

// At most reportLength - 1 bytes fit after the ID byte. A negative size gives 0, and a larger size
// is cut to that room.
int copyCount(int size)
{
    const int room = SimulatedDevice::reportLength - 1;
    return size < 0 ? 0 : (size < room ? size : room);
}

} // namespace

SimulatedDevice::SimulatedDevice(std::shared_ptr<DeviceModel> model, const wchar_t* path,
                                 int vendor, int product)
    : model_(std::move(model))
{
    impl->inputReportLength = reportLength;
    impl->outputReportLength = reportLength;
    impl->inputBuffer = new unsigned char[reportLength]();
    impl->outputBuffer = new unsigned char[reportLength]();
    impl->setDevicePath(path);
    vendorId = vendor;
    productId = product;
}

int SimulatedDevice::write(const unsigned char* data, int size, unsigned /*timeoutMs*/)
{
    // As on a real device: the bytes the caller leaves out keep the last write's.
    unsigned char* report = impl->outputBuffer;
    report[0] = 0;
    const int n = copyCount(size);
    if (n > 0)
        std::memcpy(report + 1, data, static_cast<std::size_t>(n));
    // The model always receives reportSize bytes, even when the caller passed fewer.
    return model_->write(report + 1, reportSize);
}

int SimulatedDevice::read(unsigned char* buffer, int size, unsigned timeoutMs)
{
    unsigned char* report = impl->inputBuffer;
    // The model's reply is written after the ID byte. On a nonzero result, such as a timeout or a
    // pulled plug, the caller's buffer is left untouched.
    const int result = model_->read(report + 1, timeoutMs);
    if (result != 0)
        return result;
    report[0] = 0;
    const int n = copyCount(size);
    if (n > 0)
        std::memcpy(buffer, report + 1, static_cast<std::size_t>(n));
    return 0;
}

int SimulatedDevice::flushInput()
{
    return model_->dropReadyReplies();
}

} // namespace klsim
