/*
 * Builds one byte stream of encoded datapoint frames up front, then times only its decoding. Each
 * iteration replays the whole stream through a small receive buffer, where whatever DecodeBuffer
 * leaves over waits at the front for the next packet.
 */
#include "Protocol.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

// Decodes a long stream of datapoint frames the way the device link does:
// bytes arrive in 64-byte USB packets, are appended to a receive buffer and
// DecodeBuffer is called until it consumes nothing.
static void BM_DecodeDatapointStream(benchmark::State &state)
{
    constexpr int frames = 10000;
    std::vector<uint8_t> stream;
    for (int i = 0; i < frames; i++) {
        Protocol::PacketInfo p;
        // Clears the fields not set below, so the encoded bytes are the same in every run.
        memset(&p, 0, sizeof(p));
        p.type = Protocol::PacketType::Datapoint;
        p.datapoint.real_S11 = 0.5f * i;
        p.datapoint.frequency = 1000000ULL + i;
        p.datapoint.pointNum = static_cast<uint16_t>(i);
        uint8_t buf[64];
        uint16_t n = Protocol::EncodePacket(p, buf, sizeof(buf));
        stream.insert(stream.end(), buf, buf + n);
    }

    uint8_t rx[2048];
    uint64_t decoded = 0;
    for (auto _ : state) {
        size_t pos = 0;
        uint16_t fill = 0;
        while (pos < stream.size()) {
            size_t chunk = std::min<size_t>(64, stream.size() - pos);
            memcpy(rx + fill, stream.data() + pos, chunk);
            fill += static_cast<uint16_t>(chunk);
            pos += chunk;
            uint16_t offset = 0;
            for (;;) {
                Protocol::PacketInfo info;
                // Using 0 bytes means the rest must wait for more input; any other count moves on,
                // even when no datapoint came out of it.
                uint16_t used = Protocol::DecodeBuffer(rx + offset, fill - offset, &info);
                if (used == 0) {
                    break;
                }
                offset += used;
                if (info.type == Protocol::PacketType::Datapoint) {
                    benchmark::DoNotOptimize(info.datapoint.pointNum);
                    decoded++;
                }
            }
            // Moves the unfinished tail to the front, so the next packet lands right behind it:
            // with fill 100 and offset 70, 30 bytes stay.
            memmove(rx, rx + offset, fill - offset);
            fill -= offset;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_DecodeDatapointStream)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
