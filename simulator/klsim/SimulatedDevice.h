// The simulated device in process: a klhid::HIDDevice whose reports go to a
// DeviceModel instead of the operating system. It keeps the device layer's
// buffer rules (33-byte reports, report ID 0 in front), so code above the
// device layer sees what a real device gives it.
#pragma once

#include "klsim/DeviceModel.h"

#include "HIDDevice.h"

#include <memory>

namespace klsim {

class SimulatedDevice : public klhid::HIDDevice {
public:
    static constexpr int reportLength = reportSize + 1;   // with the report ID

    explicit SimulatedDevice(std::shared_ptr<DeviceModel> model,
                             const wchar_t* path = L"/sim/hidraw0",
                             int vendorId = 0xFF00, int productId = 0x0101);

    // 0, or the code of a pulled plug. The model takes report bytes 1 to 32.
    int write(const unsigned char* data, int size, unsigned timeoutMs) override;
    // 0, 996 after timeoutMs with buffer untouched, or the code of a pulled plug.
    int read(unsigned char* buffer, int size, unsigned timeoutMs) override;
    // Drops the replies readable now; a late one still on its way stays.
    // 0, or the code of a pulled plug.
    int flushInput() override;

    DeviceModel& model() { return *model_; }

private:
    std::shared_ptr<DeviceModel> model_;
};

} // namespace klsim
