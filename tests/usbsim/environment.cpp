// Instruments for the preloaded library, described by IXO_SIM_* variables
// (README.md lists them).

#include "usbsim_internal.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace usbsim {

namespace {

const char *env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : nullptr;
}

// Names are matched exactly, including case. An unknown name is reported on stderr and then falls
// through to the attenuator, which itself passes without a message.
Dut dutByName(const std::string &name)
{
    if (name == "open") {
        return duts::open();
    }
    if (name == "short") {
        return duts::shortCircuit();
    }
    if (name == "load") {
        return duts::load();
    }
    if (name == "through") {
        return duts::through();
    }
    if (name == "bandpass") {
        return duts::bandpass();
    }
    if (name != "attenuator") {
        fprintf(stderr, "usbsim: unknown IXO_SIM_DUT \"%s\", using attenuator\n", name.c_str());
    }
    return duts::attenuator();
}

} // namespace

// Reads the variables once and plugs one instrument per list entry. Serial and PID come from the
// entry; the other settings are the same for all of them.
void configureFromEnvironment()
{
    const char *devices = env("IXO_SIM_DEVICES");
    std::string list = devices ? devices : "SIM0001";
    const char *rate = env("IXO_SIM_RATE");
    const char *dut = env("IXO_SIM_DUT");
    const char *errors = env("IXO_SIM_ERRORS");
    const char *noise = env("IXO_SIM_NOISE");
    const char *log = env("IXO_SIM_LOG");
    const char *answer = env("IXO_SIM_ANSWER");
    const char *unplugAfter = env("IXO_SIM_UNPLUG_AFTER");

    std::stringstream entries(list);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        // Skips what a doubled or leading comma leaves behind.
        if (entry.empty()) {
            continue;
        }
        InstrumentConfig cfg;
        // SERIAL or SERIAL:PID (hexadecimal), e.g. SIM0002:4f21
        const size_t colon = entry.find(':');
        // Without a colon the position is npos and substr takes the whole entry. SIM0002:4f21
        // gives serial SIM0002 and PID 0x4f21.
        cfg.serial = entry.substr(0, colon);
        if (colon != std::string::npos) {
            // strtoul stops at the first character that is not hexadecimal and gives 0 if there
            // was no digit; the cast keeps the low 16 bits.
            cfg.pid = static_cast<uint16_t>(strtoul(entry.c_str() + colon + 1, nullptr, 16));
        }
        InstrumentPtr inst = plug(cfg);
        if (rate) {
            inst->setPointRate(atof(rate));
        }
        inst->setDut(dutByName(dut ? dut : "attenuator"));
        if (errors && atoi(errors) != 0) {
            inst->setErrorModel(typicalErrorModel());
        }
        if (noise) {
            inst->setNoise(atof(noise));
        }
        // Logging is on unless the variable is set to something atoi reads as 0, which includes
        // text that is no number.
        inst->setLogCommands(!log || atoi(log) != 0);
        if (answer) {
            const std::string a = answer;
            inst->setAnswer(a == "nack"   ? Instrument::Answer::Nack
                            : a == "none" ? Instrument::Answer::None
                                          : Instrument::Answer::Ack);
        }
        // The check for a positive number matters: unplugAfterPoints(0) would unplug the
        // instrument at once.
        if (unplugAfter && atoi(unplugAfter) > 0) {
            inst->unplugAfterPoints(atoi(unplugAfter));
        }
        fprintf(stderr, "usbsim: instrument \"%s\" plugged in (VID %04x PID %04x)\n", cfg.serial.c_str(), cfg.vid,
                cfg.pid);
    }
}

} // namespace usbsim
