// The USB devices that count as a KL-RV2900: vendor and product identifiers
// matched as pairs by row. The same values are in the udev rule under
// resources/linux/.
#pragma once

// The maker's own USB vendor identifier.
constexpr int makerVendorId = 0x2B2B;

constexpr int deviceTableSize = 2;
constexpr int deviceVendorIds[deviceTableSize] = { 0xFF00, makerVendorId };
constexpr int deviceProductIds[deviceTableSize] = { 0x0101, 0x5002 };
