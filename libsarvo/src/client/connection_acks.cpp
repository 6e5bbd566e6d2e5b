// What follows a message's write, on the I/O thread: the server's ACK frees its sender slot, a request
// then waits for its response until its deadline, and the held messages end with their errors when a
// session ends.
#include "connection_parts.h"


namespace mc {

void Connection::handleAck()
{
    uint status = 0, slotIndex = 0;
    codec_.decodeAck(&status, &slotIndex);
    MC_LOG_TRACE("Received control frame (ACK):\n\tStatus code: %u\n\tSlot index: %u", status, slotIndex);
    SlotsByIndex::iterator it = sendSent_.find(slotIndex, SlotIndexLess());
    if (it == sendSent_.end()) protocolError("Unexpected frame (ACK)");
    SendSlot& slot = *it;
    sendSent_.erase(it);
    if (slot.cancel) return;

    sendDeadlines_.erase(sendDeadlines_.iterator_to(slot));
    MessagePtr m = std::move(slot.msg);
    sendFree_.insert(slot);
    --activeSendSlotCount_;
    status = FrameCodec::normalizeAckStatus(status);
    if (status == FrameCodec::ACK_STATUS_OK) {
        const mc_msg_id id = m->id;
        MC_LOG_TRACE("Message has been sent to server, ID: " MC_MSG_ID_FMT, msgIdArg(id));
        // An acknowledged request waits for its response from here on; it is entered in the request
        // sets before msg_sent runs, so that the callback cannot send it again while it is held.
        bool duplicate = false;
        if ((m->kind & 1) == KIND_REQUEST) {
            int timeout = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(m->deadline.time_since_epoch()).count());
            m->deadline = deadlineAfter(timeout);
            if (reqById_.insert_unique(*m).second) {
                MessagesByTime::iterator at = reqByTime_.insert(*m);
                m.detach();  // the request sets own the reference now
                if (at == reqByTime_.begin()) armRequestTimer();
            } else {
                duplicate = true;  // only possible after 2^32 requests with one still unanswered
            }
        }
        if (m) letGo(*m);  // a post, or a request that could not wait for its response
        notifyMsgSent(id);
        if (duplicate) {
            MC_LOG_ERROR("Aborting message, ID: " MC_MSG_ID_FMT, msgIdArg(id));
            notifyMsgError(MC_MSG_ERROR_ABORTED, id);
        }
    } else {
        MC_LOG_ERROR("Message was rejected by server, ID: " MC_MSG_ID_FMT " (%s)", msgIdArg(m->id),
                     FrameCodec::ackStatusName(status));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_REJECTED, id);
    }
    if (activeSendSlotCount_ == 0) drainedResumeClose();
    writeNextFrame();
}

void Connection::armRequestTimer()
{
    wantAt(reqTimer_.get(), reqTimerPending_, reqByTime_.empty() ? NEVER : reqByTime_.begin()->deadline,
           &Connection::onRequestTimeout);
}

void Connection::onRequestTimeout(const boost::system::error_code& ec, uint gen)
{
    Lock lock(mutex_);
    if (gen != generation_ || !timerFired(ec, reqTimer_.get(), reqTimerPending_)) return;
    runHandler("void mc::Connection::onRequestTimeout(const boost::system::error_code&, mc::uint)", [&] {
        Clock::time_point now = Clock::now();
        while (!reqByTime_.empty() && reqByTime_.begin()->deadline <= now) {
            Message& item = *reqByTime_.begin();
            reqByTime_.erase(reqByTime_.begin());
            reqById_.erase(reqById_.iterator_to(item));
            MessagePtr m = adoptLinked(item);
            MC_LOG_ERROR("Request message has timed out, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
            const mc_msg_id id = m->id;
            letGo(*m);
            notifyMsgError(MC_MSG_ERROR_TIMEOUT, id);
            if (reqById_.empty()) drainedResumeClose();
            if (gen != generation_) return;
        }
        armRequestTimer();
    });
}

void Connection::cancelMessages()
{
    // 1. requests awaiting their response
    while (!reqById_.empty()) {
        Message& item = *reqById_.begin();
        reqById_.erase(reqById_.begin());
        reqByTime_.erase(reqByTime_.iterator_to(item));
        MessagePtr m = adoptLinked(item);
        MC_LOG_ERROR("Aborting message, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_ABORTED, id);
    }
    // 2. written messages awaiting their ACK
    for (SendSlot& slot : sendSent_) {
        if (slot.cancel) continue;
        slot.cancel = true;
        if (slot.timeHook.is_linked()) sendDeadlines_.erase(sendDeadlines_.iterator_to(slot));
        MessagePtr m = std::move(slot.msg);
        MC_LOG_ERROR("Aborting message, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_ABORTED, id);
    }
    // 3. queued messages (with those handed over)
    drainHandoff();
    while (!sendQueue_.empty()) {
        Message& item = sendQueue_.front();
        sendQueue_.pop_front();
        MessagePtr m = adoptLinked(item);
        MC_LOG_ERROR("Cancelling message, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_CANCELLED, id);
    }
    // 4. messages in transmission; the one whose frame is being written keeps its slot (and its
    // buffer) until the write completes
    for (SlotList::iterator it = sendActive_.begin(); it != sendActive_.end();) {
        SendSlot& slot = *it;
        if (it == sendActive_.begin() && writing_ && writingData_) {
            ++it;
            if (slot.cancel) continue;
            slot.cancel = true;
            mc_msg_id id = slot.msg->id;
            if (slot.offs + writePayloadSize_ == static_cast<uint>(slot.msg->size())) {
                MC_LOG_ERROR("Aborting message, ID: " MC_MSG_ID_FMT, msgIdArg(id));
                notifyMsgError(MC_MSG_ERROR_ABORTED, id);
            } else {
                MC_LOG_ERROR("Cancelling message, ID: " MC_MSG_ID_FMT, msgIdArg(id));
                notifyMsgError(MC_MSG_ERROR_CANCELLED, id);
            }
            continue;
        }
        it = sendActive_.erase(it);
        slot.cancel = true;
        MessagePtr m = std::move(slot.msg);
        MC_LOG_ERROR("Cancelling message, ID: " MC_MSG_ID_FMT, msgIdArg(m->id));
        const mc_msg_id id = m->id;
        letGo(*m);
        notifyMsgError(MC_MSG_ERROR_CANCELLED, id);
    }
    // 5. The deadline sets are empty now, so the two deadline timers wait for nothing (the ACK timer
    // keeps serving the handshakes before the server's HELLO and after the client's BYE).
    activeSendSlotCount_ = 0;
    drained();
}

}  // namespace mc
