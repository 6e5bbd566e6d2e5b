#pragma once

// A named pipe put where the program expects a file, for the checks that it is refused rather than
// waited on. Should the program open it and wait (the fault), the pipe's other end is opened once
// `releaseAfterMs` has passed: a reader then finds an empty file (the end is closed at once), a
// writer's lines are taken and dropped until the pipe goes. Either way the opener goes on, the
// test fails instead of hanging, and released() tells that an opener had to be let go.

#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class NamedPipe {
public:
    // How the program would open the file: to read it, or to write to it.
    enum Opener { Reader, Writer };

    NamedPipe(const QString &path, Opener opener, int releaseAfterMs, int mode = 0600)
        : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), mode_t(mode)) == 0;
        if (m_made)
            m_thread = std::thread([this, opener, releaseAfterMs] { watch(opener, releaseAfterMs); });
    }
    ~NamedPipe()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    NamedPipe(const NamedPipe &) = delete;
    NamedPipe &operator=(const NamedPipe &) = delete;

    bool made() const { return m_made; }
    // Whether an opener was found on the pipe and had to be let go.
    bool released() const { return m_released; }

private:
    void watch(Opener opener, int releaseAfterMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(releaseAfterMs), [this] { return m_stop; }))
            return;
        // A reading end is kept open until the test ends (a writer would die of SIGPIPE without it).
        int readEnd = -1;
        while (!m_stop) {
            if (opener == Reader) {
                // A writer's open succeeds only while a reader waits on the pipe.
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_released = true;
                    ::close(fd);
                }
            } else {
                if (readEnd < 0)
                    readEnd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                char buffer[4096];
                while (readEnd >= 0 && ::read(readEnd, buffer, sizeof buffer) > 0)
                    m_released = true;
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; });
        }
        if (readEnd >= 0)
            ::close(readEnd);
    }

    const QByteArray m_path;              // the pipe's path
    bool m_made = false;                  // mkfifo succeeded
    std::atomic<bool> m_released{false};  // a waiting opener was let go
    std::mutex m_mutex;                   // guards m_stop
    std::condition_variable m_wake;       // wakes the watcher to stop
    bool m_stop = false;                  // the test is done with the pipe
    std::thread m_thread;                 // the watcher
};
