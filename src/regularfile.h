#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

class QSaveFile;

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

private:
    class Buffer;
    int fd = -1;
    bool notRegularFile = false;
    int openErrno = 0;
    uint64_t fileSize = 0;
    std::unique_ptr<Buffer> buffer;
    std::unique_ptr<std::istream> in;
};

// A file written whole or not at all. The text goes into a temporary file in
// the same folder, which takes the old file's place (and permissions) only on
// commit(), once all of it has reached the disk; any failure, or destruction
// before commit(), leaves the old file exactly as it was and no new file
// behind. A path that names no regular file (a named pipe would hold the
// writer until some reader came) is refused before anything is created.
class ReplacingFile
{
public:
    explicit ReplacingFile(const std::string &filename);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    bool isOpen() const;
    // Writes into the temporary file; a failure shows in flush().
    std::ostream &stream();
    // Everything written so far is on the disk; false on any failure since
    // the start.
    bool flush();
    // Flushes and puts the file in place; false leaves the old one.
    bool commit();
    // Why opening, writing or committing failed.
    std::string errorString() const;

private:
    class Buffer;
    std::unique_ptr<QSaveFile> file;
    std::unique_ptr<Buffer> buffer;
    std::unique_ptr<std::ostream> out;
    std::string error;
    int writeErrno = 0;
};
