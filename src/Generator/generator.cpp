/*
 * Passes the signal generator widget's settings to the instrument, both when the mode initializes
 * the device and on each SettingsChanged.
 */
#include "generator.h"

#include "Device/device.h"
#include "appwindow.h"
#include "signalgeneratorwidget.h"

Generator::Generator(AppWindow *window) : Mode(window, "Signal Generator"), central(new SignalgeneratorWidget(nullptr))
{
    finalize(central);
    connect(central, &SignalgeneratorWidget::SettingsChanged, this, [this]() { updateDevice(); });
}

void Generator::initializeDevice()
{
    updateDevice();
}

void Generator::updateDevice()
{
    // Looked up on each call instead of stored; without a Device the change is simply not sent.
    auto device = window->getDevice();
    if (!device) {
        return;
    }
    Protocol::PacketInfo packet;
    packet.type = Protocol::PacketType::Generator;
    packet.generator = central->getDeviceStatus();
    device->SendPacket(packet, nullptr, 10);
}
