#include "deviceevents.h"

// clang-format off
// dbt.h needs the types of windows.h.
#include <windows.h>
#include <dbt.h>
// clang-format on

namespace {

const wchar_t WINDOW_CLASS[] = L"OxivVolumeEvents";

// Windows tells every top-level window about volumes arriving and leaving. The
// message is sent, not posted, so it reaches a window procedure and never an
// event loop's filter; and the main window has no native window while the
// program starts hidden in the tray. So the source keeps a hidden window of
// its own on the scan thread, whose event loop dispatches its messages.
class VolumeEvents : public DeviceEvents {
public:
    explicit VolumeEvents(HWND window) : window_(window) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~VolumeEvents() override {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            auto* self = reinterpret_cast<VolumeEvents*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (header && header->dbch_devicetype == DBT_DEVTYP_VOLUME && self) {
                emit self->changed();
            }
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

private:
    HWND window_;
};

} // namespace

std::unique_ptr<DeviceEvents> createSystemDeviceEvents() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &VolumeEvents::procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WINDOW_CLASS;
    // Registered once per process; every later start finds it there.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return nullptr;
    }
    // Top-level and never shown: a message-only window gets no broadcasts.
    HWND window = CreateWindowExW(0, WINDOW_CLASS, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (!window) {
        return nullptr;
    }
    return std::make_unique<VolumeEvents>(window);
}
