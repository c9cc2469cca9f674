#include "Device/device.h"

#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The line as the splitter must give it: the bytes up to the line feed, less
// a carriage return right before it, one character per byte.
bool sameLine(const QString &line, const uint8_t *bytes, int length)
{
    if (length > 0 && bytes[length - 1] == '\r') {
        length--;
    }
    if (line.size() != length) {
        return false;
    }
    for (int i = 0; i < length; i++) {
        if (line[i].unicode() != bytes[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// Feeds arbitrary bytes to the log-line splitter as the receive thread does
// and checks that it uses exactly the bytes up to the last line feed, gives one
// line per line feed and each line as it was sent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) {
        return 0;
    }
    // An exact-size heap copy so ASan sees any read past the end.
    std::vector<uint8_t> buf(data, data + size);
    const int length = static_cast<int>(size);
    QStringList lines;
    const int used = Device::SplitLogLines(buf.data(), length, lines);

    int expectedUsed = 0;
    for (int i = 0; i < length; i++) {
        if (buf[i] == '\n') {
            expectedUsed = i + 1;
        }
    }
    if (used != expectedUsed) {
        abort();
    }
    int start = 0;
    int n = 0;
    for (int i = 0; i < used; i++) {
        if (buf[i] != '\n') {
            continue;
        }
        if (n >= lines.size() || !sameLine(lines[n], buf.data() + start, i - start)) {
            abort();
        }
        n++;
        start = i + 1;
    }
    if (n != lines.size()) {
        abort();
    }
    return 0;
}
