// Sending: messages taken from callers (queued under the lock, or handed over without it), sender
// slots filled from the queue, and the due frames written in gathered writes (on the I/O thread, or
// a lone message on the caller's thread when the connection is idle).
#include "connection_parts.h"

#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace mc {

// ---------------------------------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------------------------------

void Connection::sendRequest(Message* msg, int msgType, mc_msg_id id, int timeout)
{
    enqueue(msg, msgType, id, KIND_REQUEST, timeout,
            "void mc::Connection::sendRequest(mc::Message*, int, mc_msg_id, int)");
}

void Connection::postMessage(Message* msg, int msgType, mc_msg_id id)
{
    enqueue(msg, msgType, id, KIND_POST, 0, "void mc::Connection::postMessage(mc::Message*, int, mc_msg_id)");
}

namespace {

// The trace line of a message taken for sending (handed over or queued).
void logEnqueued(int kind, int msgType, int size, uint reqId, mc_msg_id id)
{
    if (kind == MessageItem::KIND_REQUEST)
        MC_LOG_TRACE(
            "Enqueued request message for sending:\n\tMessage type: %d\n\tData size: %u\n\tRequest ID: "
            "%u\n\tID: " MC_MSG_ID_FMT,
            msgType, size, reqId, msgIdArg(id));
    else
        MC_LOG_TRACE("Enqueued post message for sending:\n\tMessage type: %d\n\tData size: %u\n\tID: " MC_MSG_ID_FMT,
                     msgType, size, msgIdArg(id));
}

}  // namespace

bool Connection::handOver(Message* msg, int msgType, mc_msg_id id, int kind, int timeout)
{
    std::unique_lock<std::mutex> lock(handoffMutex_);
    if (!handoffOpen_) return false;
    if (msg->held.exchange(true, std::memory_order_acq_rel)) {
        lock.unlock();
        MC_LOG_ERROR("Unable to send message: message is already queued, ID: " MC_MSG_ID_FMT, msgIdArg(id));
        MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
    }
    // Read only now: while the connection held the message, its I/O thread may have been changing it.
    const int size = msg->size();
    if (static_cast<uint>(size) > handoffMaxSize_) {
        msg->held.store(false, std::memory_order_release);
        return false;
    }
    // Not the connection's until it is handed over: no one else touches these fields meanwhile.
    intrusive_ptr_add_ref(msg);
    msg->msgType = msgType;
    msg->id = id;
    msg->kind = kind;
    if (kind == KIND_REQUEST) {
        msg->reqId = nextReqId_.fetch_add(1, std::memory_order_relaxed);
        msg->deadline = Clock::time_point(std::chrono::milliseconds(timeout >= 1 ? timeout : reqTimeout_));
    }
    const uint reqId = msg->reqId;
    handoff_.push_back(msg);
    // One wake-up of the I/O thread for all that is handed over until it takes them.
    const bool wake = !handoffPosted_;
    handoffPosted_ = true;
    lock.unlock();
    if (wake) {
        if (boost::shared_ptr<Context> ctx = ctx_.lock())
            boost::asio::post(ctx->service(), DrainHandler{boost::intrusive_ptr<Connection>(this)});
    }
    logEnqueued(kind, msgType, size, reqId, id);
    return true;
}

void Connection::setHandoff(bool open)
{
    {
        std::lock_guard<std::mutex> lock(handoffMutex_);
        handoffOpen_ = open;
        if (open) {
            // What fits in one frame of any kind, and what the server takes: such a message is
            // never refused for its size once it is queued.
            uint room = maxFrameSize_ - FrameCodec::headerSize(FrameCodec::FRAME_TYPE_REQ);
            handoffMaxSize_ = serverMaxMsgSize_ != 0 ? std::min(room, serverMaxMsgSize_) : room;
        }
    }
    // Once closed, what was handed over joins the send queue, where the session ends it.
    if (!open) drainHandoff();
}

void Connection::drainHandoff()
{
    {
        std::lock_guard<std::mutex> lock(handoffMutex_);
        if (handoff_.empty()) return;
        handoff_.swap(handoffTaken_);
        handoffPosted_ = false;
    }
    for (Message* m : handoffTaken_) sendQueue_.push_back(*m);  // the queue's link owns the reference
    handoffTaken_.clear();
}

bool Connection::handoffEmpty() const
{
    std::lock_guard<std::mutex> lock(handoffMutex_);
    return handoff_.empty();
}

void Connection::doDrain()
{
    Lock lock(mutex_);
    {
        std::lock_guard<std::mutex> hl(handoffMutex_);
        handoffPosted_ = false;
    }
    if (state_ == MC_CONN_STATE_CLOSED) return;
    runHandler("void mc::Connection::doDrain()", [&] {
        drainHandoff();
        if (helloReceived_) writeNextFrame();
    });
}

void Connection::enqueue(Message* msg, int msgType, mc_msg_id id, int kind, int timeout, const char* signature)
{
    // A small message from outside the I/O thread never waits for the lock: when the I/O thread
    // holds it, the message is handed over instead.
    Lock lock(mutex_, boost::try_to_lock);
    if (!lock.owns_lock()) {
        if (msg && !isIoThread()) {
            bool handed = false;
            apiCall(signature, [&] { handed = handOver(msg, msgType, id, kind, timeout); });
            if (handed) return;
        }
        lock.lock();
    }
    apiCall(signature, [&] {
        if (state_ != MC_CONN_STATE_OPENING && state_ != MC_CONN_STATE_OPEN) {
            MC_LOG_ERROR("Unable to send message: connection is not open");
            MC_THROW_RESULT(MC_RESULT_INVALID_STATE);
        }
        if (shutdown_) {
            MC_LOG_ERROR("Unable to send message: context is not initialized");
            MC_THROW_RESULT(MC_RESULT_FAILURE);
        }
        MessagePtr m;
        if (msg) {
            // A message the connection still holds would corrupt its queues.
            if (msg->held.exchange(true, std::memory_order_acq_rel)) {
                MC_LOG_ERROR("Unable to send message: message is already queued, ID: " MC_MSG_ID_FMT,
                             msgIdArg(id));
                MC_THROW_RESULT(MC_RESULT_INVALID_ARG);
            }
            m.reset(msg);
        } else {
            boost::shared_ptr<Context> ctx = ctx_.lock();
            if (!ctx) {
                MC_LOG_ERROR("Unable to send message: context is not initialized");
                MC_THROW_RESULT(MC_RESULT_FAILURE);
            }
            m = MessagePtr(ctx->getMessage(0), false);
            m->held.store(true, std::memory_order_relaxed);
        }
        // Messages handed over before this one go first.
        drainHandoff();
        m->msgType = msgType;
        m->id = id;
        m->kind = kind;
        if (kind == KIND_REQUEST) {
            m->reqId = nextReqId_.fetch_add(1, std::memory_order_relaxed);
            m->deadline = Clock::time_point(std::chrono::milliseconds(timeout >= 1 ? timeout : reqTimeout_));
        }
        Message* raw = m.get();
        const int size = raw->size();
        const uint reqId = raw->reqId;
        sendQueue_.push_back(*raw);
        m.detach();  // the queue's link owns the reference now
        if (state_ == MC_CONN_STATE_OPEN) {
            if (isIoThread() || canWriteAtOnce()) {
                writeNextFrame();
            } else if (writing_) {
                // The completion of the write under way runs the scheduler on the I/O thread and
                // finds the message there: no need to wake that thread now.
            } else if (!sendPosted_) {
                post(&Connection::doSend);
                sendPosted_ = true;
            }
        }
        // Logged once the message is on its way (the scheduler may already have ended it: only the
        // values taken before are used).
        logEnqueued(kind, msgType, size, reqId, id);
    });
}

bool Connection::canWriteAtOnce() const
{
    // An idle connection writes a lone message on the caller's thread (what the socket does not take
    // at once goes on on the I/O thread). Only when nothing else is due and the message will go out
    // as it is, so that no callback can be made from here.
    if (writing_ || byePending_ || byeSent_ || pongPending_ || pingPending_ || !helloReceived_) return false;
    if (!recvAck_.empty() || !sendActive_.empty() || sendFree_.empty()) return false;
    if (sendQueue_.empty() || &sendQueue_.front() != &sendQueue_.back()) return false;
    const uint size = static_cast<uint>(sendQueue_.front().size());
    // While earlier messages await their ACKs the I/O thread is at work on this connection anyway: a
    // message of one frame waits for its next gathered write instead of a write of its own here.
    if (activeSendSlotCount_ != 0 && FrameCodec::headerSize(FrameCodec::FRAME_TYPE_REQ) + size <= maxFrameSize_)
        return false;
    return serverMaxMsgSize_ == 0 || size <= serverMaxMsgSize_;
}

void Connection::doSend(uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_) return;
    runHandler("void mc::Connection::doSend(mc::uint)", [&] {
        sendPosted_ = false;
        writeNextFrame();
    });
}

void Connection::drained()
{
    drainCond_.notify_all();
}

void Connection::drainedResumeClose()
{
    // A close that waited for the pending messages goes on.
    drained();
    if (lingering_ && state_ == MC_CONN_STATE_CLOSING) proceedClose(false);
}

void Connection::fillSenderSlots()
{
    while (!sendQueue_.empty() && !sendFree_.empty()) {
        Message& item = sendQueue_.front();
        sendQueue_.pop_front();
        MessagePtr m = adoptLinked(item);
        if (serverMaxMsgSize_ != 0 && static_cast<uint>(m->size()) > serverMaxMsgSize_) {
            MC_LOG_ERROR("Message exceeds maximum allowed size, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
            const mc_msg_id id = m->id;
            letGo(*m);
            notifyMsgError(MC_MSG_ERROR_REJECTED, id);
            m.reset();
            if (sendQueue_.empty()) {
                drained();
                if (lingering_) proceedClose(false);
            }
            continue;
        }
        SendSlot& slot = *sendFree_.begin();
        sendFree_.erase(sendFree_.begin());
        slot.msg = std::move(m);
        slot.offs = 0;
        sendActive_.push_back(slot);
        ++activeSendSlotCount_;
    }
}

namespace {

// The most frames offered to the socket in one gathered write (at most two buffers each, within
// the 1024 that one system call takes).
const std::size_t MAX_BATCH_FRAMES = 256;
// ... and about this many payload bytes at most: a write far beyond what the socket takes at once
// only holds the connection longer.
const std::size_t MAX_BATCH_BYTES = 512 * 1024;
// Payloads up to this size are copied beside their header, so that a run of small frames is one
// piece of the gather list: the kernel's cost per piece outweighs copying a few bytes.
const uint MAX_INLINE_PAYLOAD = 256;
// The side buffer of a batch: every frame's header, and the payload of a small one.
const std::size_t BATCH_SIDE_BYTES = MAX_BATCH_FRAMES * (FrameCodec::MAX_HEADER_SIZE + MAX_INLINE_PAYLOAD);

}  // namespace

void Connection::writeNextFrame()
{
    if (decoding_) {
        writeDeferred_ = true;
        return;
    }
    // The due frames, in the order in which the scheduler would pick them one by one, go out in one
    // gathered write. Every frame the socket takes at once is done here and now; the first one it
    // does not take completely is finished by an asynchronous write, whose completion comes back
    // here, and the frames after it are picked again then.
    const Clock::time_point now = Clock::now();
    writeClock_ = now;
    while (selectFrames()) {
        writeIov_.clear();
        for (const OutFrame& f : batch_) {
            std::uint8_t* h = &batchHeaders_[f.headerOffs];
            // What follows one another in the side buffer (control frames, small frames in a row) is one piece.
            const std::size_t side = f.headerSize + (f.inlined ? f.payloadSize : 0);
            if (!writeIov_.empty() && static_cast<std::uint8_t*>(writeIov_.back().iov_base) + writeIov_.back().iov_len == h)
                writeIov_.back().iov_len += side;
            else
                writeIov_.push_back(iovec{h, side});
            if (f.payloadSize > 0 && !f.inlined)
                writeIov_.push_back(iovec{const_cast<char*>(f.payload), f.payloadSize});
        }
        // An error shows when the rest of the frame is written (continueWrite).
        boost::system::error_code ec;
        std::size_t n = sendGathered(writeIov_.data(), writeIov_.size(), ec);
        std::size_t i = 0;
        for (; i < batch_.size() && n >= batch_[i].headerSize + batch_[i].payloadSize; ++i) {
            n -= batch_[i].headerSize + batch_[i].payloadSize;
            takeFrame(batch_[i]);
            frameWritten();
        }
        if (i < batch_.size()) {
            takeFrame(batch_[i]);
            finishWriteAsync(n);
            break;
        }
    }
    if (writing_) {
        writeDue_ = now + std::chrono::milliseconds(frameTimeout_);
        pingDue_ = NEVER;
    } else if (!helloReceived_ || pingSent_ || pingInterval_ == 0) {
        pingDue_ = NEVER;
    } else {
        pingDue_ = now + std::chrono::milliseconds(pingInterval_);
    }
    wantAt(sendTimer_.get(), sendTimerPending_, sendDue(), &Connection::onSendTimer);
}

bool Connection::selectFrames()
{
    batch_.clear();
    batchHeaderEnd_ = 0;
    if (writing_ || byeSent_) return false;
    writingData_ = false;
    if (batchHeaders_.size() != BATCH_SIDE_BYTES) {
        batchHeaders_.resize(BATCH_SIDE_BYTES);
        batch_.reserve(MAX_BATCH_FRAMES);
        writeIov_.reserve(2 * MAX_BATCH_FRAMES);
    }
    if (!helloReceived_) {
        if (!helloPending_) return false;
        codec_.encodeHello(static_cast<uint>(localMaxFrameSize_), static_cast<uint>(maxRecvMsgSize_),
                           static_cast<uint>(maxSendSlots_), static_cast<uint>(maxRecvSlots_));
        addControlFrame(FrameCodec::FRAME_TYPE_HELLO, nullptr);
        return true;
    }
    // Off the I/O thread only a lone message is written (canWriteAtOnce): nothing here can call back.
    // On it, what callers handed over meanwhile joins this write.
    if (isIoThread()) drainHandoff();
    if (!sendQueue_.empty()) fillSenderSlots();
    // Filling the slots may have called back into the scheduler (a msg_error callback that queues
    // a request, or a lingering close that now sends its BYE): never start a second write.
    if (writing_ || byeSent_) return false;
    if (byePending_) {
        // Nothing follows the BYE.
        codec_.encodeBye(byeReason_);
        addControlFrame(FrameCodec::FRAME_TYPE_BYE, nullptr);
        return true;
    }
    // Control frames first, then the data frames of the busy slots in turn, the PING last: the order
    // in which the frames would be picked one write at a time.
    if (pongPending_) addControlFrame(FrameCodec::FRAME_TYPE_PONG, nullptr);
    for (RecvSlot& slot : recvAck_) {
        if (batch_.size() == MAX_BATCH_FRAMES) return true;
        codec_.encodeAck(slot.status, slot.index);
        addControlFrame(FrameCodec::FRAME_TYPE_ACK, &slot);
    }
    turns_.clear();
    for (SendSlot& slot : sendActive_) turns_.push_back(Turn{&slot, slot.offs});
    std::size_t bytes = 0;
    for (std::size_t next = 0; next < turns_.size(); ++next) {
        if (batch_.size() == MAX_BATCH_FRAMES || bytes >= MAX_BATCH_BYTES) return true;
        Turn turn = turns_[next];
        uint sent = addDataFrame(*turn.slot, turn.offs);
        bytes += sent;
        if (turn.offs + sent < static_cast<uint>(turn.slot->msg->size()))
            turns_.push_back(Turn{turn.slot, turn.offs + sent});
    }
    if (pingPending_ && batch_.size() < MAX_BATCH_FRAMES) addControlFrame(FrameCodec::FRAME_TYPE_PING, nullptr);
    return !batch_.empty();
}

void Connection::addControlFrame(int type, RecvSlot* ackSlot)
{
    uint h = FrameCodec::headerSize(type);
    codec_.encodePrefix(h, type);
    addFrame(type, h).ackSlot = ackSlot;
}

uint Connection::addDataFrame(SendSlot& slot, uint offs)
{
    Message* m = slot.msg.get();
    int type;
    if (offs > 0)
        type = FrameCodec::FRAME_TYPE_DATA;
    else
        type = (m->kind & 1) ? FrameCodec::FRAME_TYPE_POST : FrameCodec::FRAME_TYPE_REQ;
    uint h = FrameCodec::headerSize(type);
    uint size = static_cast<uint>(m->size());
    uint payload = size - offs;
    if (h + payload > maxFrameSize_) payload = maxFrameSize_ - h;
    codec_.encodePrefix(h + payload, type);
    if (type == FrameCodec::FRAME_TYPE_REQ)
        codec_.encodeReq(size, m->msgType, m->reqId, slot.index);
    else if (type == FrameCodec::FRAME_TYPE_POST)
        codec_.encodePost(size, m->msgType, slot.index);
    else
        codec_.encodeData(slot.index);
    OutFrame& f = addFrame(type, h);
    // Header and payload leave in one gathered write, a large payload straight from the message buffer.
    f.payload = m->data() ? m->data() + offs : nullptr;
    f.payloadSize = payload;
    f.slot = &slot;
    if (payload > 0 && payload <= MAX_INLINE_PAYLOAD) {
        std::memcpy(&batchHeaders_[batchHeaderEnd_], f.payload, payload);
        batchHeaderEnd_ += payload;
        f.inlined = true;
    }
    return payload;
}

Connection::OutFrame& Connection::addFrame(int type, uint headerSize)
{
    // The header just encoded in the codec's write buffer gets its own place beside the batch.
    OutFrame f;
    f.type = type;
    f.headerOffs = batchHeaderEnd_;
    batchHeaderEnd_ += headerSize;
    f.headerSize = headerSize;
    std::memcpy(&batchHeaders_[f.headerOffs], codec_.writeBuffer(), headerSize);
    batch_.push_back(f);
    return batch_.back();
}

void Connection::takeFrame(const OutFrame& f)
{
    // The frame becomes the one being written: its header in the codec's write buffer, and its
    // trace line, now that it goes out.
    MC_ASSERT(!f.slot || &sendActive_.front() == f.slot);
    std::memcpy(codec_.writeBuffer(), &batchHeaders_[f.headerOffs], f.headerSize);
    writeFrameType_ = f.type;
    writeHeaderSize_ = f.headerSize;
    writePayload_ = f.payload;
    writePayloadSize_ = f.payloadSize;
    writeSize_ = f.headerSize + f.payloadSize;
    writingData_ = f.slot != nullptr;
    writing_ = true;
    if (!logEnabled(MC_LOG_LEVEL_TRACE)) return;
    switch (f.type) {
    case FrameCodec::FRAME_TYPE_HELLO:
        MC_LOG_TRACE(
            "Sending control frame (HELLO):\n\tMaximum message size: %u\n\tMaximum frame size: %u\n\tSender "
            "slots: %u\n\tReceiver slots: %u",
            maxRecvMsgSize_, localMaxFrameSize_, maxSendSlots_, maxRecvSlots_);
        break;
    case FrameCodec::FRAME_TYPE_BYE: MC_LOG_TRACE("Sending control frame (BYE):\n\tReason code: %u", byeReason_); break;
    case FrameCodec::FRAME_TYPE_PONG: MC_LOG_TRACE("Sending control frame (PONG)"); break;
    case FrameCodec::FRAME_TYPE_PING: MC_LOG_TRACE("Sending control frame (PING)"); break;
    case FrameCodec::FRAME_TYPE_ACK:
        MC_LOG_TRACE("Sending control frame (ACK):\n\tStatus code: %u\n\tSlot index: %u", f.ackSlot->status,
                     f.ackSlot->index);
        break;
    case FrameCodec::FRAME_TYPE_REQ: {
        const Message& m = *f.slot->msg;
        MC_LOG_TRACE(
            "Sending data frame (REQ):\n\tMessage size: %u\n\tMessage type: %d\n\tRequest ID: %u\n\tPayload size: "
            "%u\n\tSlot index: %u",
            m.size(), m.msgType, m.reqId, f.payloadSize, f.slot->index);
        break;
    }
    case FrameCodec::FRAME_TYPE_POST: {
        const Message& m = *f.slot->msg;
        MC_LOG_TRACE(
            "Sending data frame (POST):\n\tMessage size: %u\n\tMessage type: %d\n\tPayload size: %u\n\tSlot index: "
            "%u",
            m.size(), m.msgType, f.payloadSize, f.slot->index);
        break;
    }
    default:
        MC_LOG_TRACE("Sending data frame (DATA):\n\tPayload size: %u\n\tSlot index: %u", f.payloadSize,
                     f.slot->index);
        break;
    }
}

std::size_t Connection::sendGathered(const iovec* iov, std::size_t count, boost::system::error_code& ec)
{
    // Straight to the socket (non-blocking): one system call for the whole gather list, which
    // may be longer than what the socket wrappers pass on at once.
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = count;
    for (;;) {
        const ssize_t n = ::sendmsg(sock_->native_handle(), &msg, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            ec = boost::system::error_code(errno, boost::asio::error::get_system_category());
        return 0;
    }
}

void Connection::finishWriteAsync(std::size_t done)
{
    writeDone_ = done;
    MessagePtr hold = writingData_ ? sendActive_.front().msg : MessagePtr();
    if (isIoThread()) {
        // The socket took no more: the rest waits until it is writable again.
        sock_->async_wait(boost::asio::ip::tcp::socket::wait_write,
                          WritableHandler{boost::intrusive_ptr<Connection>(this), std::move(hold), generation_});
        return;
    }
    // Finished on the I/O thread, which reads the server's answers: it must know the frame is out
    // before it can meet the ACK of it.
    boost::shared_ptr<Context> ctx = ctx_.lock();
    MC_ASSERT(ctx);
    boost::asio::post(ctx->service(), WriteRestHandler{boost::intrusive_ptr<Connection>(this), std::move(hold),
                                                       generation_});
}

void Connection::continueWrite(const MessagePtr& hold)
{
    // The rest of the frame being written, written here on the I/O thread and marked written at
    // once, so that no read of the server's answer can come between.
    for (;;) {
        iovec iov[2];
        std::size_t count = 0;
        if (writeDone_ < writeHeaderSize_)
            iov[count++] = iovec{codec_.writeBuffer() + writeDone_, writeHeaderSize_ - writeDone_};
        const std::size_t payloadDone = writeDone_ > writeHeaderSize_ ? writeDone_ - writeHeaderSize_ : 0;
        if (payloadDone < writePayloadSize_)
            iov[count++] = iovec{const_cast<char*>(writePayload_) + payloadDone, writePayloadSize_ - payloadDone};
        boost::system::error_code ec;
        const std::size_t n = sendGathered(iov, count, ec);
        if (handleSocketError(ec)) return;
        if (n == 0) {
            sock_->async_wait(boost::asio::ip::tcp::socket::wait_write,
                              WritableHandler{boost::intrusive_ptr<Connection>(this), hold, generation_});
            return;
        }
        writeDone_ += n;
        if (writeDone_ == writeSize_) break;
    }
    writeClock_ = Clock::now();
    frameWritten();
    writeNextFrame();
}

void Connection::onWritable(const boost::system::error_code& ec, uint gen, const MessagePtr& hold)
{
    Lock lock(mutex_);
    if (gen != generation_ || handleSocketError(ec)) return;
    runHandler("void mc::Connection::continueWrite(const mc::MessagePtr&)", [&] { continueWrite(hold); });
}

void Connection::frameWritten()
{
    writing_ = false;
    if (!FrameCodec::isControlFrame(writeFrameType_)) {
        sendActive_.front().offs += writePayloadSize_;
        onDataFrameSent();
        return;
    }
    switch (writeFrameType_) {
    case FrameCodec::FRAME_TYPE_HELLO: onHelloSent(); break;
    case FrameCodec::FRAME_TYPE_BYE: onByeSent(); break;
    case FrameCodec::FRAME_TYPE_PING: onPingSent(); break;
    case FrameCodec::FRAME_TYPE_PONG: onPongSent(); break;
    case FrameCodec::FRAME_TYPE_ACK: onAckSent(); break;
    }
}

void Connection::onDataFrameSent()
{
    SendSlot& slot = sendActive_.front();
    sendActive_.pop_front();
    writingData_ = false;
    if (slot.offs == static_cast<uint>(slot.msg->size())) {
        sendSent_.insert(slot);
        if (slot.cancel) {
            letGo(*slot.msg);
            slot.msg.reset();
        } else {
            slot.deadline = deadlineAt(
                std::chrono::duration_cast<std::chrono::milliseconds>(writeClock_.time_since_epoch()).count(),
                ctrlTimeout_);
            sendDeadlines_.insert(slot);
            armAckTimer();
            slot.msg->setCapacity(0);  // the data is on the wire; the message waits for its ACK
        }
    } else if (slot.cancel) {
        letGo(*slot.msg);
        slot.msg.reset();
    } else {
        sendActive_.push_back(slot);
    }
}

}  // namespace mc
