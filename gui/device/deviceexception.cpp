#include "deviceexception.h"

#include "fsi.h"

namespace {

std::string codeMessage(int code, int systemError) {
    return "Device Exception: " + std::to_string(code) + ", system error: " + std::to_string(systemError);
}

} // namespace

// The last error is read once, so the message and the field agree.
DeviceException::DeviceException(int code) : DeviceException(code, FSI_LastSystemError()) {}

DeviceException::DeviceException(int code, int systemError)
    : std::runtime_error(codeMessage(code, systemError)), code(code), systemError(systemError) {}

DeviceException::DeviceException(int code, const std::string& message)
    : std::runtime_error(message), code(code), systemError(0) {}
