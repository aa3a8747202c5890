// The USB block of a save state as a load reads it: the input after its first byte is loaded into
// a bus whose port 1 holds the scripted test device (first byte odd) or whose ports are empty, and
// frames run after it. The load answers true; reads and writes outside the host's buffers are for
// the sanitizers to find.
#include "fuzz_target.h"

#include "tests/wexlo/emu/USB/UsbTestRig.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/USB/USB.h"

namespace {
// The scripted device, with the two bytes of its own part in the device block.
struct FuzzDevice : usbtest::TestDevice {
    u8 own[2] = {};
};

class FuzzType final : public UsbDeviceType {
public:
    const char* Name() const override { return "Fuzz Device"; }
    const char* TypeName() const override { return "Fuzz"; }
    const char* IconName() const override { return nullptr; }
    std::span<const char* const> SubTypes() const override { return {}; }
    std::span<const InputBindingInfo> Bindings(u32) const override { return {}; }
    std::span<const SettingInfo> Settings(u32) const override { return {}; }
    USBDevice* CreateDevice(SettingsInterface&, u32, u32) const override
    {
        FuzzDevice* const device = new FuzzDevice();
        device->record = false;
        device->dev.ops.destroy = [](USBDevice* dev) {
            delete static_cast<FuzzDevice*>(usbtest::TestDevice::From(dev));
        };
        return &device->dev;
    }
    float GetBindingValue(USBDevice*, u32) const override { return 0.0f; }
    void SetBindingValue(USBDevice*, u32, float) const override {}
    bool Freeze(USBDevice* dev, StateWrapper& sw) const override
    {
        FuzzDevice* const device = static_cast<FuzzDevice*>(usbtest::TestDevice::From(dev));
        sw.DoBytes(device->own, sizeof(device->own));
        // A device that refuses some of what it reads.
        return device->own[0] != 0xFF;
    }
    void UpdateSettings(USBDevice*, SettingsInterface&) const override {}
    void InputDeviceConnected(USBDevice*, std::string_view) const override {}
    void InputDeviceDisconnected(USBDevice*, std::string_view) const override {}
};

const FuzzType s_type;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The IOP's memory for the descriptors the frames read, and the type, once.
    static usbtest::GuestRam* const ram = [] {
        RegisterDevice::Register(0, &s_type);
        return new usbtest::GuestRam();
    }();
    (void)ram;
    if (size < 1)
        return 0;

    EmuConfig.USB.Ports[0].DeviceType = -1;
    EmuConfig.USB.Ports[1].DeviceType = (data[0] & 1) ? 0 : -1;
    EmuConfig.USB.Ports[0].DeviceSubtype = EmuConfig.USB.Ports[1].DeviceSubtype = 0;
    if (!USBopen())
        quorel::fuzz::broken("the USB bus does not open");

    StateWrapper::ReadOnlyMemoryStream stream(data + 1, static_cast<u32>(size - 1));
    StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
    if (!USB::DoState(sw))
        quorel::fuzz::broken("a USB block was refused");
    for (int i = 0; i < 4; i++)
        USBasync(36864);
    USBclose();
    return 0;
}
