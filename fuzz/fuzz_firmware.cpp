#include "firmwareupdatedialog.h"

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

// Reads arbitrary bytes as a firmware file. A file the reader accepts must be
// exactly the input, a whole number of 256-byte chunks starting with the magic,
// and its chunks must reassemble it without a read past its end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    std::istringstream file(std::string(reinterpret_cast<const char *>(data), size));
    QByteArray image;
    const QString error = FirmwareUpdateDialog::readFirmwareFile(file, size, image);
    if (!error.isEmpty()) {
        if (!image.isEmpty()) {
            abort();
        }
        return 0;
    }
    if (image != bytes || image.size() % Protocol::FirmwareChunkSize != 0 || image.size() < 4 ||
        std::memcmp(image.constData(), "IXO!", 4) != 0) {
        abort();
    }
    QByteArray reassembled;
    Protocol::FirmwarePacket chunk;
    uint32_t offset = 0;
    while (FirmwareUpdateDialog::firmwareChunk(image, offset, chunk)) {
        if (chunk.address != offset) {
            abort();
        }
        reassembled.append(reinterpret_cast<const char *>(chunk.data), Protocol::FirmwareChunkSize);
        offset += Protocol::FirmwareChunkSize;
    }
    if (reassembled != image) {
        abort();
    }
    return 0;
}
