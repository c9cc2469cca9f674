#include "calkit.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

// Reads arbitrary bytes as a ".calkit" file: the reader either returns a kit
// or throws std::runtime_error. A kit it returns must write a file that
// reads again, and a kit of coefficient models must evaluate.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    Calkit kit;
    try {
        kit = Calkit::fromStream(in);
    } catch (const std::runtime_error &) {
        return 0;
    }
    std::ostringstream out;
    kit.toStream(out);
    const std::string written = out.str();
    std::istringstream again(written);
    try {
        Calkit::fromStream(again);
    } catch (const std::runtime_error &) {
        abort();
    }
    // The four from-file flags lead the file; with none set no file is read.
    if (written.compare(0, 8, "0\n0\n0\n0\n") == 0) {
        for (double f : {0.0, 1.0, 1e9, 1e20}) {
            kit.toReflection(f);
        }
        kit.minFreq();
        kit.maxFreq();
    }
    return 0;
}
