#pragma once

// A figures file of /proc, opened once and read again and again without allocating: under
// AddressSanitizer every freed block waits in its quarantine, and a read every 10 ms would look
// like growth to a test that watches the memory.

#include <QtGlobal>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

class ProcFile
{
public:
    explicit ProcFile(const char *path)
        : m_fd(::open(path, O_RDONLY | O_CLOEXEC))
    {
    }
    ~ProcFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProcFile(const ProcFile &) = delete;
    ProcFile &operator=(const ProcFile &) = delete;

    // The second number on the file's first line; 0 when the file cannot be read.
    qint64 secondNumber() const
    {
        char text[128];
        const ssize_t size = m_fd < 0 ? -1 : ::pread(m_fd, text, sizeof text - 1, 0);
        if (size <= 0)
            return 0;
        text[size] = '\0';
        char *field = nullptr;
        std::strtoll(text, &field, 10);
        return std::strtoll(field, nullptr, 10);
    }

private:
    const int m_fd;  // the open file; -1 when there is none
};
