// Reference-counted message buffers and the per-message state a connection's containers use.
#ifndef SARVO_CLIENT_MESSAGE_H
#define SARVO_CLIENT_MESSAGE_H

#include "common.h"

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace mc {

class Context;
class Message;

// Orders (and hook tags) of the connection's message containers.
struct ById;    // requests awaiting their response, by request id
struct ByTime;  // requests by response deadline
struct ByIndex {};  // tag of the connection's slot records

// What a connection needs to queue, send, match and time out a message.
class MessageItem : public IntrusiveListHook<DefaultTag>,
                    public IntrusiveSetHook<ById>,
                    public IntrusiveSetHook<ByTime> {
public:
    enum Kind { KIND_REQUEST = 0, KIND_RESPONSE = 0, KIND_POST = 1 };

    // Sent: the caller's id. Received response: its result code.
    std::int64_t id = 0;
    // Sent request: first its timeout (as that far from the clock's epoch), then its absolute
    // response deadline once acknowledged.
    std::chrono::steady_clock::time_point deadline{};
    // The request id on the wire (sent requests, received responses).
    std::uint32_t reqId = 0;
    int msgType = 0;
    int kind = KIND_REQUEST;
    // A connection holds the message (from its send until its outcome): a second send is refused.
    std::atomic<bool> held{false};
};

struct ById {
    bool operator()(const MessageItem& a, const MessageItem& b) const { return a.reqId < b.reqId; }
    bool operator()(std::uint32_t a, const MessageItem& b) const { return a < b.reqId; }
    bool operator()(const MessageItem& a, std::uint32_t b) const { return a.reqId < b; }
};

struct ByTime {
    bool operator()(const MessageItem& a, const MessageItem& b) const { return a.deadline < b.deadline; }
};

void disposeMessage(Message* msg);

// A byte buffer from the C heap with an atomic reference count. Apart from the count nothing is
// synchronised: while a connection holds a message, only its I/O thread touches it.
class Message : public mc_msg, public MessageItem, public Counted<Message, &disposeMessage> {
public:
    // One reference, the given size (>= 0) and exactly that capacity.
    // Throws mc::Error carrying MC_RESULT_NO_MEMORY when the buffer cannot be allocated.
    Message(const boost::shared_ptr<Context>& ctx, int size);
    ~Message() override;

    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    int size() const { return size_; }
    int capacity() const { return capacity_; }
    char* data() const { return data_; }

    // The context that made the message; empty once it is gone.
    const boost::weak_ptr<Context>& context() const { return ctx_; }

    // Grows the buffer when needed (MC_RESULT_NO_MEMORY and no change when that fails); a negative
    // size becomes 0. Shrinking never gives memory back.
    void setSize(int size);
    // Reallocates to exactly the capacity (0 frees the buffer); false, and nothing changed, when
    // the allocation fails. The size is cut to the capacity.
    bool setCapacity(int capacity);

private:
    boost::weak_ptr<Context> ctx_;
    int size_ = 0;
    int capacity_ = 0;
    char* data_ = nullptr;
};

typedef boost::intrusive_ptr<Message> MessagePtr;

// Containers of messages; each link is owned by a reference the container's user holds.
typedef boost::intrusive::list<Message, boost::intrusive::base_hook<IntrusiveListHook<DefaultTag>>,
                               boost::intrusive::constant_time_size<true>>
    MessageList;
typedef boost::intrusive::set<Message, boost::intrusive::base_hook<IntrusiveSetHook<ById>>,
                              boost::intrusive::compare<ById>, boost::intrusive::constant_time_size<true>>
    MessagesById;
typedef boost::intrusive::multiset<Message, boost::intrusive::base_hook<IntrusiveSetHook<ByTime>>,
                                   boost::intrusive::compare<ByTime>, boost::intrusive::constant_time_size<true>>
    MessagesByTime;

}  // namespace mc

#endif  // SARVO_CLIENT_MESSAGE_H
