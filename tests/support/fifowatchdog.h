#ifndef FIFOWATCHDOG_H
#define FIFOWATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

// While it lives, and once a test has run for a good while, keeps opening
// and closing a named pipe at both ends: a reader that blocks on the pipe
// then reads it as empty, and a writer that blocks on it fails to write, so
// that the test fails its checks instead of hanging.
class FifoWatchdog
{
public:
    explicit FifoWatchdog(const std::string &fifo)
        : thread([this, fifo]() {
              std::unique_lock<std::mutex> lock(mutex);
              auto wait = std::chrono::seconds(10);
              while (!changed.wait_for(lock, wait, [this]() { return finished; })) {
                  const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
                  if (fd >= 0) {
                      ::close(fd);
                  }
                  wait = std::chrono::seconds(1);
              }
          })
    {
    }
    ~FifoWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::thread thread;
};

#endif // FIFOWATCHDOG_H
