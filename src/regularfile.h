#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

// A file opened for reading only if it is a regular file. A named pipe, socket
// or device node is refused without blocking: it is opened non-blocking and
// checked on the open descriptor, so a path swapped after a check cannot slip
// through. A directory fails like a missing file (errorNumber() is EISDIR).
class RegularFile
{
public:
    explicit RegularFile(const std::string &filename);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool isOpen() const { return fd >= 0; }
    // The path exists but names a FIFO, socket or device.
    bool notRegular() const { return notRegularFile; }
    // errno of the failed open; 0 when open or not regular.
    int errorNumber() const { return openErrno; }
    // Size in bytes when opened.
    uint64_t size() const { return fileSize; }
    // Reads from the start of the file; valid while this object lives.
    std::istream &stream();

    // The path names a named pipe or socket: opening it for writing would wait
    // for a reader. The writers refuse such a path.
    static bool blocksWriter(const std::string &filename);

private:
    class Buffer;
    int fd = -1;
    bool notRegularFile = false;
    int openErrno = 0;
    uint64_t fileSize = 0;
    std::unique_ptr<Buffer> buffer;
    std::unique_ptr<std::istream> in;
};
