#pragma once

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <unordered_map>

class QSocketNotifier;

// A libcurl multi handle driven by the event loop of the thread it lives on: a socket notifier
// for each socket curl watches, and one timer for curl's own time-outs. Every read and write of
// its transfers runs on that thread, a bounded amount each time the loop hands it a socket, so
// no peer can hold the thread, and ending a transfer (remove()) takes effect at once: its
// connection is closed unless it was idle and whole, when curl keeps it for the peer's next
// request.
//
// Threads: lives on one thread (the GUI thread), which makes every call and runs every callback.
class CurlSession : public QObject
{
    Q_OBJECT

public:
    // A transfer ended by curl (done, failed, or stopped by one of its own callbacks). Runs on the
    // session's thread, outside every curl call: it may add and remove transfers, and destroy the
    // session.
    using Finished = std::function<void(CURL *easy, CURLcode result)>;

    explicit CurlSession(Finished finished, QObject *parent = nullptr);
    ~CurlSession() override;

    CurlSession(const CurlSession &) = delete;
    CurlSession &operator=(const CurlSession &) = delete;

    // Starts a transfer; false when curl refuses it (finished is not called then).
    bool add(CURL *easy);
    // Ends a transfer that has not finished; finished is not called for it. Never from inside one
    // of curl's callbacks.
    void remove(CURL *easy);

private:
    struct Watch;
    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *session, void *socketData);
    static int onTimer(CURLM *multi, long timeoutMs, void *session);
    void watch(curl_socket_t socket, int what);
    // Hands curl a socket event (or its time-out), then tells the transfers that ended.
    void act(curl_socket_t socket, int events);
    void tellFinished();

    Finished m_finished;                                          // told of each transfer curl ended
    CURLM *m_multi = nullptr;                                     // the transfers and their connection cache
    QTimer m_timeout;                                             // curl's next time-out, as it asked
    std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> m_sockets;  // the sockets curl watches
};
