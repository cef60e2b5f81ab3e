// The device layer's one exception; what() is shown to the user unchanged.
#pragma once

#include <stdexcept>
#include <string>

class DeviceException : public std::runtime_error {
public:
    // Message "Device Exception: <code>, system error: <last OS error>".
    explicit DeviceException(int code);
    // Message (UTF-8) used unchanged; systemError is 0.
    DeviceException(int code, const std::string& message);

    int code;
    int systemError;

private:
    DeviceException(int code, int systemError);
};
