// The identity report: the six queries the window makes after Connect, in
// its order, each with the window's label and the column the tools' reports
// give it. The window, zvfleet and zvload all read it from here, so the
// three cannot drift apart. The labels are the window's exactly, trailing
// blank and spelling included: technicians compare logs line by line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sdk/zvterm_sdk.h"

namespace zv::pass {

// The machine number every tool addresses: one terminal per address.
inline constexpr std::int32_t kMachine = 1;

struct IdentityQuery {
  WordBool (*read)(IZvTerm& term, WideString& text);  // the SDK read, machine kMachine
  const char* label;      // as the window shows it, before the text
  const char* column;     // as the reports name it
  const char* operation;  // the SDK operation's name
};

namespace identity_reads {
inline WordBool FirmwareVersion(IZvTerm& term, WideString& text) { return term.ReadFirmwareVersion(kMachine, text); }
inline WordBool ProductName(IZvTerm& term, WideString& text) { return term.ReadProductName(kMachine, text); }
inline WordBool DeviceText(IZvTerm& term, WideString& text) { return term.ReadDeviceText(kMachine, text); }
inline WordBool VendorName(IZvTerm& term, WideString& text) { return term.ReadVendorName(text); }
inline WordBool SerialNumber(IZvTerm& term, WideString& text) { return term.ReadSerialNumber(kMachine, text); }
inline WordBool LibraryVersion(IZvTerm& term, WideString& text) { return term.ReadLibraryVersion(text); }
}  // namespace identity_reads

inline constexpr std::size_t kIdentityCount = 6;

// The device text shows as a second "Product Name: " line in the window.
inline constexpr std::array<IdentityQuery, kIdentityCount> kIdentity = {{
    {&identity_reads::FirmwareVersion, "Firmware Version: ", "firmware_version", "ReadFirmwareVersion"},
    {&identity_reads::ProductName, "Product Name: ", "product_name", "ReadProductName"},
    {&identity_reads::DeviceText, "Product Name: ", "device_text", "ReadDeviceText"},
    {&identity_reads::VendorName, "Manufacturer: ", "manufacturer", "ReadVendorName"},
    {&identity_reads::SerialNumber, "Serial Numner: ", "serial_number", "ReadSerialNumber"},
    {&identity_reads::LibraryVersion, "SDK Version: ", "sdk_version", "ReadLibraryVersion"},
}};

}  // namespace zv::pass
