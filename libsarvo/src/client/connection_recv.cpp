// Receiving, on the I/O thread: reads as much as the socket holds, decodes the frames in it, hands
// control frames to their handlers and reassembles responses and posts in the receiver slots.
#include "connection_parts.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

namespace mc {

// ---------------------------------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------------------------------

namespace {

// Bytes read ahead of the frame being decoded. Payload pieces at least DIRECT_READ_MIN long that
// are not in the buffer yet are read straight into their message; such a read also takes up to
// DIRECT_READ_TAIL bytes of what follows (the next headers) into the buffer.
const std::size_t READ_BUFFER_SIZE = 64 * 1024;
const uint DIRECT_READ_MIN = 1024;
const std::size_t DIRECT_READ_TAIL = 512;

}  // namespace

// The frame of the read handler: a broken frame rule fails the session as a protocol error.
template <typename Fn>
void Connection::runFrameHandler(const char* signature, Fn&& fn)
{
    uint gen = generation_;
    try {
        fn();
        return;
    } catch (const Error& e) {
        if (gen != generation_) return;
        const mc_result* result = e.result();
        if (!result) {
            MC_LOG_ERROR("Protocol error: %s", e.what());
            fail(MC_CONN_ERROR_PROTOCOL);
            return;
        }
        if (*result == MC_RESULT_NO_MEMORY) {
            MC_LOG_ERROR("Memory allocation error");
            fail(MC_CONN_ERROR_UNSPECIFIED);
            return;
        }
        writeDiagnostic(signature, "mc::Error", boost::diagnostic_information(e));
    } catch (const std::bad_alloc&) {
        if (gen != generation_) return;
        MC_LOG_ERROR("Memory allocation error");
        fail(MC_CONN_ERROR_UNSPECIFIED);
        return;
    } catch (const boost::system::system_error& e) {
        writeDiagnostic(signature, "boost::system::system_error", e.what());
    } catch (const std::exception& e) {
        writeDiagnostic(signature, "std::exception", e.what());
    }
    if (gen == generation_ && state_ != MC_CONN_STATE_CLOSED) fail(MC_CONN_ERROR_UNSPECIFIED);
}

void Connection::frameBoundary()
{
    readStep_ = READ_PREFIX;
    // Between frames only a message in progress is timed.
    recvDue_ = activeRecvSlotCount_ == 0 ? NEVER : Clock::now() + std::chrono::milliseconds(frameTimeout_);
}

void Connection::readPrefix()
{
    frameBoundary();
    if (readBuf_.size() != READ_BUFFER_SIZE) std::vector<std::uint8_t>(READ_BUFFER_SIZE).swap(readBuf_);
    readPos_ = readEnd_ = 0;
    readMore();
}

void Connection::readMore()
{
    reading_ = true;
    readDirect_ = 0;
    if (readStep_ == READ_PAYLOAD && readPos_ == readEnd_ && readPayloadLeft_ >= DIRECT_READ_MIN) {
        // The rest of the payload goes straight into the message, the bytes after it into the buffer.
        RecvSlot& slot = recvSlots_[readSlotIndex_];
        readPos_ = readEnd_ = 0;
        readDirect_ = readPayloadLeft_;
        std::array<boost::asio::mutable_buffer, 2> buffers = {
            boost::asio::buffer(slot.msg->data() + slot.offs, readPayloadLeft_),
            boost::asio::buffer(readBuf_.data(), DIRECT_READ_TAIL)};
        sock_->async_read_some(buffers, IoHandler{boost::intrusive_ptr<Connection>(this), slot.msg,
                                                  &Connection::onRead, generation_});
    } else {
        // Keep the unread bytes and fill the rest of the buffer.
        if (readPos_ > 0) {
            std::memmove(readBuf_.data(), readBuf_.data() + readPos_, readEnd_ - readPos_);
            readEnd_ -= readPos_;
            readPos_ = 0;
        }
        sock_->async_read_some(boost::asio::buffer(readBuf_.data() + readEnd_, readBuf_.size() - readEnd_),
                               IoHandler{boost::intrusive_ptr<Connection>(this), nullptr, &Connection::onRead,
                                         generation_});
    }
    if (recvDue_ != NEVER) wantAt(recvTimer_.get(), recvTimerPending_, recvDue_, &Connection::onRecvTimer);
}

void Connection::onRead(const boost::system::error_code& ec, std::size_t n, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || handleSocketError(ec)) return;
    runFrameHandler("void mc::Connection::onRead(const boost::system::error_code&, size_t, mc::uint)", [&] {
        // The frames made due while this read's frames are handled (ACKs, and the data frames they
        // let go) leave together in one gathered write once all of them are handled.
        struct Batch {
            Connection& c;
            const uint gen;
            explicit Batch(Connection& conn) : c(conn), gen(conn.generation_) { c.decoding_ = true; }
            ~Batch()
            {
                if (gen == c.generation_) c.decoding_ = false;
            }
        } batch(*this);
        reading_ = false;
        if (readDirect_ > 0) {
            std::size_t direct = std::min<std::size_t>(n, readDirect_);
            recvSlots_[readSlotIndex_].offs += static_cast<uint>(direct);
            readPayloadLeft_ -= static_cast<uint>(direct);
            readEnd_ = n - direct;
        } else {
            readEnd_ += n;
        }
        decodeFrames();
        if (gen != generation_) return;
        decoding_ = false;
        if (writeDeferred_) {
            writeDeferred_ = false;
            writeNextFrame();
        }
    });
}

void Connection::decodeFrames()
{
    const uint gen = generation_;
    for (;;) {
        const std::size_t avail = readEnd_ - readPos_;
        const std::uint8_t* in = readBuf_.data() + readPos_;
        if (readStep_ == READ_PREFIX) {
            if (avail < FrameCodec::FRAME_PREFIX_SIZE) break;
            std::memcpy(codec_.readBuffer(), in, FrameCodec::FRAME_PREFIX_SIZE);
            readPos_ += FrameCodec::FRAME_PREFIX_SIZE;
            onPrefix();
        } else if (readStep_ == READ_HEADER) {
            const std::size_t need = readHeaderSize_ - FrameCodec::FRAME_PREFIX_SIZE;
            if (avail < need) break;
            std::memcpy(codec_.readBuffer() + FrameCodec::FRAME_PREFIX_SIZE, in, need);
            readPos_ += need;
            onHeader();
        } else {
            RecvSlot& slot = recvSlots_[readSlotIndex_];
            const uint take = static_cast<uint>(std::min<std::size_t>(avail, readPayloadLeft_));
            if (take > 0) {
                std::memcpy(slot.msg->data() + slot.offs, in, take);
                readPos_ += take;
                slot.offs += take;
                readPayloadLeft_ -= take;
            }
            if (readPayloadLeft_ > 0) break;
            completeReceive();
            if (gen == generation_) frameBoundary();
        }
        // A frame's handler may have ended the session.
        if (gen != generation_) return;
    }
    readMore();
}

void Connection::onPrefix()
{
    if (byeReceived_) protocolError("Received data after closing handshake");
    uint size = 0;
    int type = 0;
    codec_.decodePrefix(&size, &type);
    if (!FrameCodec::isValidFrameType(static_cast<unsigned>(type)))
        protocolError("Unsupported frame type (" + std::to_string(type) + ")");
    readFrameType_ = type;
    if (!helloReceived_ && type != FrameCodec::FRAME_TYPE_HELLO && type != FrameCodec::FRAME_TYPE_BYE)
        protocolError(std::string("Unexpected frame (") + FrameCodec::frameTypeName(readFrameType_) + ")");
    readHeaderSize_ = FrameCodec::headerSize(readFrameType_);
    if (size < readHeaderSize_) protocolError("Invalid frame size");
    if (size > maxFrameSize_) protocolError("Too large frame");
    readPayloadSize_ = size - readHeaderSize_;
    if (FrameCodec::isControlFrame(readFrameType_) && readPayloadSize_ != 0) protocolError("Unexpected payload data");
    if (type == FrameCodec::FRAME_TYPE_PING || type == FrameCodec::FRAME_TYPE_PONG) {
        uint gen = generation_;
        if (type == FrameCodec::FRAME_TYPE_PING)
            handlePing();
        else
            handlePong();
        if (gen == generation_) frameBoundary();
        return;
    }
    readStep_ = READ_HEADER;
    // A frame that has begun must be complete within the frame timeout.
    if (activeRecvSlotCount_ == 0) recvDue_ = Clock::now() + std::chrono::milliseconds(frameTimeout_);
}

void Connection::onHeader()
{
    const uint gen = generation_;
    switch (readFrameType_) {
    case FrameCodec::FRAME_TYPE_HELLO: handleHello(); break;
    case FrameCodec::FRAME_TYPE_BYE: handleBye(); break;
    case FrameCodec::FRAME_TYPE_ACK: handleAck(); break;
    case FrameCodec::FRAME_TYPE_REQ: protocolError("Unexpected frame (REQ)");
    case FrameCodec::FRAME_TYPE_RESP:
    case FrameCodec::FRAME_TYPE_POST:
    case FrameCodec::FRAME_TYPE_DATA:
        if (readFrameType_ == FrameCodec::FRAME_TYPE_RESP)
            handleResp();
        else if (readFrameType_ == FrameCodec::FRAME_TYPE_POST)
            handlePost();
        else
            handleData();
        startPayload();
        return;
    default: break;
    }
    if (gen == generation_) frameBoundary();
}

void Connection::startPayload()
{
    RecvSlot& slot = recvSlots_[readSlotIndex_];
    Message* m = slot.msg.get();
    uint room = maxFrameSize_ - readHeaderSize_;
    uint remaining = slot.size - slot.offs;
    if (readPayloadSize_ != std::min(room, remaining)) protocolError("Invalid payload size");
    // The buffer grows with the data that arrives (doubling, up to the announced size), so what a
    // peer can make the connection allocate stays within twice what it has sent plus one frame.
    const uint need = slot.offs + readPayloadSize_;
    if (need > static_cast<uint>(m->capacity())) {
        const uint doubled = std::min(slot.size, 2 * static_cast<uint>(m->capacity()));
        if (!m->setCapacity(static_cast<int>(std::max(need, doubled)))) MC_THROW_RESULT(MC_RESULT_NO_MEMORY);
    }
    // An empty payload completes at once (decodeFrames finds nothing left to take).
    readPayloadLeft_ = readPayloadSize_;
    readStep_ = READ_PAYLOAD;
}

void Connection::openRecvSlot(uint slotIndex, uint msgSize, int msgType, int kind, uint reqId, int result)
{
    if (slotIndex >= recvSlots_.size()) protocolError("Invalid slot index");
    // Message sizes are signed 32-bit values: a larger announcement can never be taken.
    if (msgSize > static_cast<uint>(INT_MAX) || (maxRecvMsgSize_ != 0 && msgSize > static_cast<uint>(maxRecvMsgSize_)))
        protocolError("Too large message (" + std::to_string(msgSize) + " bytes)");
    RecvSlot& slot = recvSlots_[slotIndex];
    if (!slot.avail) protocolError("Slot is already in use");
    boost::shared_ptr<Context> ctx = ctx_.lock();
    MC_ASSERT(ctx);
    // No buffer yet: it is allocated as the payload arrives (startPayload).
    MessagePtr m(ctx->getMessage(0), false);
    m->msgType = msgType;
    m->kind = kind;
    m->reqId = reqId;
    m->id = result;
    readSlotIndex_ = slotIndex;
    slot.msg = std::move(m);
    slot.offs = 0;
    slot.size = msgSize;
    slot.avail = false;
    ++activeRecvSlotCount_;
}

void Connection::handleResp()
{
    uint slotIndex = 0, msgSize = 0, reqId = 0;
    int msgType = 0, result = 0;
    codec_.decodeResp(&msgSize, &msgType, &reqId, &result, &slotIndex);
    MC_LOG_TRACE(
        "Received data frame (RESP):\n\tMessage size: %u\n\tMessage type: %d\n\tResult code: %d\n\tRequest ID: "
        "%u\n\tPayload size: %u\n\tSlot index: %u",
        msgSize, msgType, result, reqId, readPayloadSize_, slotIndex);
    openRecvSlot(slotIndex, msgSize, msgType, KIND_RESPONSE, reqId, result);
}

void Connection::handlePost()
{
    uint slotIndex = 0, msgSize = 0;
    int msgType = 0;
    codec_.decodePost(&msgSize, &msgType, &slotIndex);
    MC_LOG_TRACE(
        "Received data frame (POST):\n\tMessage size: %u\n\tMessage type: %d\n\tPayload size: %u\n\tSlot index: %u",
        msgSize, msgType, readPayloadSize_, slotIndex);
    openRecvSlot(slotIndex, msgSize, msgType, KIND_POST, 0, 0);
}

void Connection::handleData()
{
    uint slotIndex = 0;
    codec_.decodeData(&slotIndex);
    MC_LOG_TRACE("Received data frame (DATA):\n\tPayload size: %u\n\tSlot index: %u", readPayloadSize_, slotIndex);
    if (slotIndex >= recvSlots_.size()) protocolError("Invalid slot index");
    RecvSlot& slot = recvSlots_[slotIndex];
    if (!slot.msg || slot.offs >= slot.size) protocolError("Unexpected frame (DATA)");
    readSlotIndex_ = slotIndex;
}

void Connection::completeReceive()
{
    RecvSlot& slot = recvSlots_[readSlotIndex_];
    if (slot.offs < slot.size) return;
    slot.status = FrameCodec::ACK_STATUS_OK;
    MessagePtr m = std::move(slot.msg);
    m->setSize(static_cast<int>(slot.size));  // within the capacity, which has reached the size
    uint gen = generation_;
    if ((m->kind & 1) == KIND_RESPONSE) {
        int result = static_cast<int>(m->id);
        MessagesById::iterator it = reqById_.find(m->reqId, ById());
        if (it == reqById_.end()) {
            MC_LOG_WARN(
                "Received unbound response message:\n\tMessage type: %d\n\tResult code: %d\n\tData size: "
                "%u\n\tRequest ID: %u",
                m->msgType, result, m->size(), m->reqId);
            slot.status = FrameCodec::ACK_STATUS_NOT_FOUND;
            m.reset();
        } else {
            Message& req = *it;
            reqById_.erase(it);
            reqByTime_.erase(reqByTime_.iterator_to(req));
            MessagePtr r = adoptLinked(req);
            MC_LOG_TRACE(
                "Received response message:\n\tMessage type: %d\n\tResult code: %d\n\tData size: %u\n\tRequest ID: "
                "%u\n\tID: " MC_MSG_ID_FMT,
                m->msgType, result, m->size(), m->reqId, msgIdArg(r->id));
            int msgType = m->msgType;
            const mc_msg_id id = r->id;
            letGo(*r);
            notifyRespRecv(m.detach(), msgType, result, id);
            if (reqById_.empty()) drainedResumeClose();
        }
    } else {
        MC_LOG_TRACE("Received post message:\n\tMessage type: %d\n\tData size: %u", m->msgType, m->size());
        int msgType = m->msgType;
        notifyPostRecv(m.detach(), msgType);
    }
    if (gen != generation_) return;
    --activeRecvSlotCount_;
    recvAck_.push_back(slot);
    writeNextFrame();
}

void Connection::onAckSent()
{
    RecvSlot& slot = recvAck_.front();
    recvAck_.pop_front();
    slot.avail = true;
}

}  // namespace mc
