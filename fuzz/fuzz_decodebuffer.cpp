#include "Protocol.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Feeds arbitrary bytes through DecodeBuffer as the device link does and
// checks that it stays inside the buffer, always makes progress until it
// reports 0, and only reports frames whose CRC is valid.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65535) {
        return 0;
    }
    // An exact-size heap copy so ASan sees any read past the end.
    std::vector<uint8_t> buf(data, data + size);
    uint16_t offset = 0;
    uint16_t len = static_cast<uint16_t>(size);
    while (offset < len) {
        Protocol::PacketInfo info;
        uint8_t *start = buf.data() + offset;
        uint16_t used = Protocol::DecodeBuffer(start, len - offset, &info);
        if (used > len - offset) {
            abort();
        }
        if (info.type != Protocol::PacketType::None) {
            // The frame ends where the consumed bytes end.
            uint8_t *end = start + used;
            uint8_t *head = end;
            bool found = false;
            for (uint8_t *p = start; p + 8 <= end; p++) {
                uint16_t l = static_cast<uint16_t>(p[1] | p[2] << 8);
                if (*p == 0x5A && p + l == end) {
                    head = p;
                    found = true;
                    break;
                }
            }
            if (!found) {
                abort();
            }
            uint32_t l = static_cast<uint32_t>(end - head);
            uint32_t crc;
            memcpy(&crc, end - 4, 4);
            if (crc != Protocol::CRC32(0, head, l - 4)) {
                abort();
            }
        }
        if (used == 0) {
            break; // waiting for more bytes
        }
        offset += used;
    }
    return 0;
}
