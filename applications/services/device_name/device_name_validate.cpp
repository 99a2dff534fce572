/* The rules a device name keeps: it is shown on the device, announced as a host name part, over
 * BLE and to the cloud, so it stays short printable ASCII. */
#include <cstring>

#include "device_name.h"

namespace {

constexpr char kAllowedPunctuation[] = " !()-_=+;:,.?'|@#$%^&*[]{}/\\\"<>";

bool is_allowed(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if(byte >= 0x80) return false;
    if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::strchr(kAllowedPunctuation, c) != nullptr;
}

} // namespace

DeviceNameError device_name_validate(const char* name) {
    if(name == nullptr) return DeviceNameErrorEmpty;
    const size_t length = strnlen(name, DEVICE_NAME_LENGTH_MAX + 1);
    if(length == 0) return DeviceNameErrorEmpty;
    if(length > DEVICE_NAME_LENGTH_MAX) return DeviceNameErrorTooLong;
    bool only_spaces = true;
    for(size_t i = 0; i < length; i++) {
        if(!is_allowed(name[i])) return DeviceNameErrorIllegalChar;
        if(name[i] != ' ') only_spaces = false;
    }
    return only_spaces ? DeviceNameErrorOnlySpaces : DeviceNameErrorNone;
}
