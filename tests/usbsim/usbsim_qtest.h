#ifndef USBSIM_QTEST_H
#define USBSIM_QTEST_H

// QtTest glue for the libusb stand-in. Call USBSIM_CHECK_CLEAN() in every test
// class's cleanup() (and once more in cleanupTestCase()): it fails the test that
// just ran on any misuse of libusb or anything left alive (contexts, handles,
// transfers, device references), and resets the stand-in for the next test.

#include "usbsim.h"

#include <QTest>
#include <string>

namespace usbsim {
inline std::string joinProblems(const std::vector<std::string> &list)
{
    std::string text = "libusb stand-in reports:";
    for (const auto &p : list) {
        text += "\n  - " + p;
    }
    return text;
}
} // namespace usbsim

#define USBSIM_CHECK_CLEAN()                                                                                           \
    do {                                                                                                               \
        const std::vector<std::string> usbsimProblems_ = usbsim::problems();                                           \
        usbsim::reset();                                                                                               \
        QVERIFY2(usbsimProblems_.empty(), usbsim::joinProblems(usbsimProblems_).c_str());                              \
    } while (0)

#endif // USBSIM_QTEST_H
