/*
 * One helper thread sleeps on a condition variable, and the test thread wakes it by changing a
 * flag or the deadline under the same mutex. Arming again simply moves the deadline. Destruction
 * sets the quit flag, wakes the thread and joins it.
 */
#ifndef TST_DEVICE_SUPPORT_H
#define TST_DEVICE_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// Turns a hang into a failure: aborts the test program when one test function
// runs longer than its limit. Arm it in init(), disarm it in cleanup().
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30)) : limit(limit)
    {
        // Started in the body because run() uses the mutex, condition variable and flags, which
        // are declared after the thread member and so are initialised later.
        thread = std::thread([this] { run(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            quit = true;
        }
        cv.notify_all();
        thread.join();
    }
    void arm(const char *name)
    {
        std::lock_guard<std::mutex> lock(mtx);
        current = name ? name : "?";
        deadline = std::chrono::steady_clock::now() + limit;
        armed = true;
        cv.notify_all();
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mtx);
        armed = false;
        cv.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mtx);
        while (!quit) {
            if (!armed) {
                cv.wait(lock);
            } else if (cv.wait_until(lock, deadline) == std::cv_status::timeout && armed && !quit &&
                       std::chrono::steady_clock::now() >= deadline) {
                // Reached only when the deadline as it now stands has passed: arm() may have moved
                // it while this thread was waking.
                fprintf(stderr, "WATCHDOG: %s hangs, aborting\n", current.c_str());
                fflush(stderr);
                std::abort();
            }
        }
    }

    std::chrono::seconds limit;
    std::thread thread;
    std::mutex mtx;
    std::condition_variable cv;
    std::chrono::steady_clock::time_point deadline;
    std::string current;
    bool armed = false;
    bool quit = false;
};

#endif // TST_DEVICE_SUPPORT_H
