#include "calkit.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

// Reads arbitrary bytes as a ".calkit" file: the reader either returns a kit
// or throws std::runtime_error. A kit it returns must write a file that
// reads again, and must evaluate, with the Touchstone files its file-based
// standards name, to the same result or the same std::runtime_error every
// time and in every copy.
//
// The kits reach small Touchstone files in a folder of their own: every "@"
// of the input names that folder, so that a path such as @open.s1p names one.

namespace {

std::string fixtures;

const struct
{
    const char *name, *text;
} fixtureFiles[] = {
    {"open.s1p", "# HZ S RI R 50\n1000000 1 0\n3000000000 0.9 -0.1\n"},
    {"short.s2p", "# MHZ S MA R 50\n1 1 180 0.5 0 0.5 0 1 180\n6000 0.99 170 0.5 0 0.5 0 0.98 -170\n"},
    {"load.s1p", "! a comment\n# GHZ S DB R 50\n0.001 -40 0\n6 -30 45\n"},
    {"through.s2p", "# HZ S RI R 50\n10000000 0 0 1 0 1 0 0 0\n6000000000 0.1 0 0.9 -0.1 0.9 -0.1 0.1 0\n"},
    {"three.s3p", "# HZ S RI R 50\n1000000 0 0 1 0 0 0\n1 0 0 0 0 0\n0 0 0 0 0.5 0\n"
                  "2000000 0 0 0.9 0 0 0\n0.9 0 0 0 0 0\n0 0 0 0 0.5 0\n"},
    {"point.s1p", "# HZ S RI R 50\n1000000000 -1 0\n"},
    {"empty.s1p", "# HZ S RI R 50\n"},
    {"bad.s1p", "# HZ S Z R 50\n1 0 0\n"},
};

void removeFixtures()
{
    for (const auto &f : fixtureFiles) {
        unlink((fixtures + "/" + f.name).c_str());
    }
    rmdir(fixtures.c_str());
}

// The values of the four standards at a few frequencies and the covered
// range, or the error, as bytes that compare.
std::string evaluate(Calkit &kit)
{
    std::string result;
    auto add = [&result](const void *p, size_t n) { result.append(static_cast<const char *>(p), n); };
    try {
        for (double f : {0.0, 1.0, 1e6, 2.5e9, 6e9, 1.8e19}) {
            auto r = kit.toReflection(f);
            for (auto v : {r.Open, r.Short, r.Load, r.ThroughS11, r.ThroughS12, r.ThroughS21, r.ThroughS22}) {
                add(&v, sizeof v);
            }
        }
        const double range[] = {kit.minFreq(), kit.maxFreq()};
        add(range, sizeof range);
    } catch (const std::runtime_error &e) {
        result = std::string("error: ") + e.what();
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char folder[] = "/tmp/fuzz_calkit.XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        abort();
    }
    fixtures = folder;
    for (const auto &f : fixtureFiles) {
        std::ofstream(fixtures + "/" + f.name) << f.text;
    }
    atexit(removeFixtures);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '@') {
            text += fixtures + "/";
        } else {
            text += static_cast<char>(data[i]);
        }
    }
    std::istringstream in(text);
    Calkit kit;
    try {
        kit = Calkit::fromStream(in);
    } catch (const std::runtime_error &) {
        return 0;
    }
    std::ostringstream out;
    kit.toStream(out);
    std::istringstream again(out.str());
    Calkit reread;
    try {
        reread = Calkit::fromStream(again);
    } catch (const std::runtime_error &) {
        abort();
    }
    // A failure must leave nothing half cached; a copy reads the files anew.
    const std::string first = evaluate(kit);
    Calkit copy(kit);
    if (evaluate(kit) != first || evaluate(copy) != first) {
        abort();
    }
    return 0;
}
