#include "objects/curlsession.h"

#include <QPointer>
#include <QSocketNotifier>

#include <limits>
#include <mutex>

// The notifiers of one socket. They are let go with deleteLater: curl may drop a socket while its
// notifier's signal is being delivered.
struct CurlSession::Watch {
    QSocketNotifier *read = nullptr;   // readable: curl reads
    QSocketNotifier *write = nullptr;  // writable: curl writes or completes a connect

    ~Watch()
    {
        for (QSocketNotifier *notifier : {read, write}) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
};

CurlSession::CurlSession(Finished finished, QObject *parent)
    : QObject(parent)
    , m_finished(std::move(finished))
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlSession::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlSession::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // As many connections to one peer at a time as a browser opens; more requests wait their turn.
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);

    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlSession::~CurlSession()
{
    // Closes the cached connections; curl tells the sockets' removal through onSocket.
    curl_multi_cleanup(m_multi);
    m_sockets.clear();
}

bool CurlSession::add(CURL *easy)
{
    return curl_multi_add_handle(m_multi, easy) == CURLM_OK;
}

void CurlSession::remove(CURL *easy)
{
    curl_multi_remove_handle(m_multi, easy);
}

int CurlSession::onSocket(CURL *, curl_socket_t socket, int what, void *session, void *)
{
    static_cast<CurlSession *>(session)->watch(socket, what);
    return 0;
}

int CurlSession::onTimer(CURLM *, long timeoutMs, void *session)
{
    // Never act from inside curl: a time-out of 0 runs on the next turn of the loop.
    QTimer &timer = static_cast<CurlSession *>(session)->m_timeout;
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(int(qMin<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

void CurlSession::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        m_sockets.erase(socket);
        return;
    }
    std::unique_ptr<Watch> &watch = m_sockets[socket];
    if (watch == nullptr) {
        watch = std::make_unique<Watch>();
        watch->read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        watch->write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(watch->read, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_IN); });
        connect(watch->write, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_OUT); });
    }
    watch->read->setEnabled((what & CURL_POLL_IN) != 0);
    watch->write->setEnabled((what & CURL_POLL_OUT) != 0);
}

void CurlSession::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    tellFinished();
}

void CurlSession::tellFinished()
{
    // One message at a time: whoever is told may remove other transfers, whose messages curl then
    // drops, or end the session.
    const QPointer<CurlSession> alive(this);
    int left = 0;
    while (alive) {
        CURLMsg *message = curl_multi_info_read(m_multi, &left);
        if (message == nullptr)
            break;
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(m_multi, easy);
        m_finished(easy, result);
    }
}
