/*
 * FrameCodec packs and unpacks the fixed headers of wire frames as 32-bit big-endian fields, using
 * two 28-byte buffers: encoders fill the write buffer, and decoders read a header already placed
 * in the read buffer. Each body encoder starts writing at offset 4, after the prefix, and asserts
 * that it stops exactly at its type's header size. encodePrefix writes only bytes 0-3, so it can
 * be called before or after the body encoder. On the read side, decodePrefix yields the frame
 * type, which tells the caller which body decoder applies. Static helpers map received codes and
 * types to normalised values and to log names.
 */
#include "protocol.h"

#include <boost/crc.hpp>

#include <cstring>

namespace mc {

namespace {

// Header sizes are indexed by frame type 0-8 and include the 4-byte prefix; e.g. REQ is 4 + slot,
// size, type, reqId = 20. The largest, HELLO at 28, equals MAX_HEADER_SIZE.
const std::uint32_t HEADER_SIZES[] = {28, 8, 4, 4, 12, 20, 24, 16, 8};
// Indexed by frame type, so the order must match the FRAME_TYPE_* values.
const char* const FRAME_TYPE_NAMES[] = {"HELLO", "BYE", "PING", "PONG", "ACK", "REQ", "RESP", "POST", "DATA"};

// Offsets of the HELLO fields covered by its checksum.
const std::uint32_t HELLO_CHECKED_BEGIN = 4;
// The checked range runs from the version through recvSlotCount, 20 bytes. It leaves out the
// prefix (frame size and type) and the checksum field itself at bytes 24-27.
const std::uint32_t HELLO_CHECKED_END = 24;

}  // namespace

FrameCodec::FrameCodec()
{
    // Both header buffers start zeroed, so no byte of either is ever indeterminate.
    std::memset(readBuf_, 0, sizeof readBuf_);
    std::memset(writeBuf_, 0, sizeof writeBuf_);
}

std::uint32_t FrameCodec::headerSize(int frameType)
{
    // Without this check, a type of 9-15 would index past the 9-entry table.
    MC_ASSERT(frameType >= 0 && isValidFrameType(static_cast<unsigned int>(frameType)));
    return HEADER_SIZES[frameType];
}

std::uint32_t FrameCodec::normalizeByeReason(std::uint32_t reason)
{
    // Any other code, e.g. 150, reads as BYE_REASON_REJECTED (100).
    return reason == BYE_REASON_SHUTDOWN || reason == BYE_REASON_AUTH_ERROR ? reason : BYE_REASON_REJECTED;
}

std::uint32_t FrameCodec::normalizeAckStatus(std::uint32_t status)
{
    return status == ACK_STATUS_OK || status == ACK_STATUS_UNSUPPORTED || status == ACK_STATUS_NOT_FOUND
               ? status
               : ACK_STATUS_REJECTED;
}

const char* FrameCodec::frameTypeName(int frameType)
{
    // Negatives are rejected before the unsigned cast, so only 0-8 ever index the name table.
    if (frameType < 0 || !isValidFrameType(static_cast<unsigned int>(frameType))) return "unknown";
    return FRAME_TYPE_NAMES[frameType];
}

const char* FrameCodec::byeReasonName(std::uint32_t reason)
{
    switch (reason) {
    case BYE_REASON_SHUTDOWN: return "shutdown";
    case BYE_REASON_REJECTED: return "rejected";
    case BYE_REASON_AUTH_ERROR: return "authentication error";
    default: return "unknown";
    }
}

const char* FrameCodec::ackStatusName(std::uint32_t status)
{
    switch (status) {
    case ACK_STATUS_OK: return "OK";
    case ACK_STATUS_REJECTED: return "rejected";
    case ACK_STATUS_UNSUPPORTED: return "unsupported operation";
    case ACK_STATUS_NOT_FOUND: return "not found";
    default: return "unknown";
    }
}

std::uint32_t FrameCodec::crc32(const void* data, std::size_t size)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

void FrameCodec::putUint32(std::uint8_t* data, std::uint32_t* offs, std::uint32_t value)
{
    // The field must fit inside the 28-byte header buffer; e.g. an offset of 24 is the last one
    // allowed.
    MC_ASSERT(data && offs && *offs + 4 <= mc::FrameCodec::MAX_HEADER_SIZE);
    std::uint8_t* p = data + *offs;
    // Most significant byte first: 0x01020304 is stored as 01 02 03 04.
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
    *offs += 4;
}

std::uint32_t FrameCodec::getUint32(const std::uint8_t* data, std::uint32_t* offs)
{
    MC_ASSERT(data && offs && *offs + 4 <= mc::FrameCodec::MAX_HEADER_SIZE);
    const std::uint8_t* p = data + *offs;
    *offs += 4;
    // p was taken before the offset moved, so these are the four bytes at the old offset.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// ---------------------------------------------------------------------------------------------------
// Encoders

std::uint32_t FrameCodec::encodePrefix(std::uint32_t frameSize, int frameType)
{
    // Nothing may be encoded that the 28-bit size field cannot hold: the frame would be misread.
    MC_ASSERT(frameSize <= MAX_FRAME_SIZE);
    MC_ASSERT(frameType >= 0 && frameType <= 15);
    std::uint32_t offs = 0;
    // The type takes the top 4 bits and the size the low 28. E.g. a REQ frame of 120 bytes gives
    // 0x50000000 | 0x78 = 0x50000078.
    putUint32(writeBuf_, &offs, frameSize | (static_cast<std::uint32_t>(frameType) << 28));
    return offs;
}

std::uint32_t FrameCodec::encodeHello(std::uint32_t maxFrameSize, std::uint32_t maxRecvMsgSize,
                                      std::uint32_t sendSlotCount, std::uint32_t recvSlotCount)
{
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    putUint32(writeBuf_, &offs, PROTOCOL_VERSION);
    putUint32(writeBuf_, &offs, maxFrameSize);
    putUint32(writeBuf_, &offs, maxRecvMsgSize);
    putUint32(writeBuf_, &offs, sendSlotCount);
    putUint32(writeBuf_, &offs, recvSlotCount);
    // The checksum is computed from the bytes just written at offsets 4-23, so it must come last,
    // and it lands at offsets 24-27.
    putUint32(writeBuf_, &offs, crc32(writeBuf_ + HELLO_CHECKED_BEGIN, HELLO_CHECKED_END - HELLO_CHECKED_BEGIN));
    MC_ASSERT(offs == headerSize(FRAME_TYPE_HELLO));
    return offs;
}

std::uint32_t FrameCodec::encodeBye(std::uint32_t reason)
{
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    putUint32(writeBuf_, &offs, reason);
    MC_ASSERT(offs == headerSize(FRAME_TYPE_BYE));
    return offs;
}

std::uint32_t FrameCodec::encodeAck(std::uint32_t status, std::uint32_t slotIndex)
{
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    // On the wire the slot index precedes the status, although the arguments are in the opposite
    // order; decodeAck reads them in the wire order.
    putUint32(writeBuf_, &offs, slotIndex);
    putUint32(writeBuf_, &offs, status);
    MC_ASSERT(offs == headerSize(FRAME_TYPE_ACK));
    return offs;
}

std::uint32_t FrameCodec::encodeReq(std::uint32_t msgSize, int msgType, std::uint32_t reqId, std::uint32_t slotIndex)
{
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    // All data-frame headers begin with slot, size and type; REQ adds reqId, and RESP adds reqId
    // and result.
    putUint32(writeBuf_, &offs, slotIndex);
    putUint32(writeBuf_, &offs, msgSize);
    putUint32(writeBuf_, &offs, static_cast<std::uint32_t>(msgType));
    putUint32(writeBuf_, &offs, reqId);
    MC_ASSERT(offs == headerSize(FRAME_TYPE_REQ));
    return offs;
}

std::uint32_t FrameCodec::encodeResp(std::uint32_t msgSize, int msgType, std::uint32_t reqId, int result,
                                     std::uint32_t slotIndex)
{
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    putUint32(writeBuf_, &offs, slotIndex);
    putUint32(writeBuf_, &offs, msgSize);
    putUint32(writeBuf_, &offs, static_cast<std::uint32_t>(msgType));
    putUint32(writeBuf_, &offs, reqId);
    // A negative result travels as its 32-bit pattern (e.g. -1 as 0xFFFFFFFF), and decodeResp
    // casts it back to int.
    putUint32(writeBuf_, &offs, static_cast<std::uint32_t>(result));
    MC_ASSERT(offs == headerSize(FRAME_TYPE_RESP));
    return offs;
}

std::uint32_t FrameCodec::encodePost(std::uint32_t msgSize, int msgType, std::uint32_t slotIndex)
{
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    putUint32(writeBuf_, &offs, slotIndex);
    putUint32(writeBuf_, &offs, msgSize);
    putUint32(writeBuf_, &offs, static_cast<std::uint32_t>(msgType));
    MC_ASSERT(offs == headerSize(FRAME_TYPE_POST));
    return offs;
}

std::uint32_t FrameCodec::encodeData(std::uint32_t slotIndex)
{
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    putUint32(writeBuf_, &offs, slotIndex);
    MC_ASSERT(offs == headerSize(FRAME_TYPE_DATA));
    return offs;
}

// ---------------------------------------------------------------------------------------------------
// Decoders

void FrameCodec::decodePrefix(std::uint32_t* frameSize, int* frameType) const
{
    MC_ASSERT(frameSize && frameType);
    std::uint32_t offs = 0;
    // The top 4 bits always give 0-15; types 9-15 are not rejected here and are left for
    // isValidFrameType.
    const std::uint32_t prefix = getUint32(readBuf_, &offs);
    *frameSize = prefix & MAX_FRAME_SIZE;
    *frameType = static_cast<int>(prefix >> 28);
}

bool FrameCodec::decodeHello(std::uint32_t* maxFrameSize, std::uint32_t* maxRecvMsgSize, std::uint32_t* sendSlotCount,
                             std::uint32_t* recvSlotCount) const
{
    MC_ASSERT(maxFrameSize && maxRecvMsgSize && sendSlotCount && recvSlotCount);
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    // A version mismatch returns before any output is written.
    if (getUint32(readBuf_, &offs) != PROTOCOL_VERSION) return false;
    *maxFrameSize = getUint32(readBuf_, &offs);
    *maxRecvMsgSize = getUint32(readBuf_, &offs);
    *sendSlotCount = getUint32(readBuf_, &offs);
    *recvSlotCount = getUint32(readBuf_, &offs);
    const std::uint32_t checksum = getUint32(readBuf_, &offs);
    // The fields are already stored when the checksum is compared, so a mismatch still leaves them
    // filled in. The comparison covers the received bytes 4-23, the same range encodeHello
    // checksums.
    return checksum == crc32(readBuf_ + HELLO_CHECKED_BEGIN, HELLO_CHECKED_END - HELLO_CHECKED_BEGIN);
}

void FrameCodec::decodeBye(std::uint32_t* reason) const
{
    MC_ASSERT(reason);
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    *reason = getUint32(readBuf_, &offs);
}

void FrameCodec::decodeAck(std::uint32_t* status, std::uint32_t* slotIndex) const
{
    MC_ASSERT(status && slotIndex);
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    *slotIndex = getUint32(readBuf_, &offs);
    *status = getUint32(readBuf_, &offs);
}

void FrameCodec::decodeReq(std::uint32_t* msgSize, int* msgType, std::uint32_t* reqId, std::uint32_t* slotIndex) const
{
    MC_ASSERT(msgSize && msgType && reqId && slotIndex);
    // Decoders check no field: slot index, size and type are returned exactly as read, for the
    // caller to validate.
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    *slotIndex = getUint32(readBuf_, &offs);
    *msgSize = getUint32(readBuf_, &offs);
    *msgType = static_cast<int>(getUint32(readBuf_, &offs));
    *reqId = getUint32(readBuf_, &offs);
}

void FrameCodec::decodeResp(std::uint32_t* msgSize, int* msgType, std::uint32_t* reqId, int* result,
                            std::uint32_t* slotIndex) const
{
    MC_ASSERT(msgSize && msgType && reqId && result && slotIndex);
    // The field order mirrors encodeResp: slot, size, type, reqId, result.
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    *slotIndex = getUint32(readBuf_, &offs);
    *msgSize = getUint32(readBuf_, &offs);
    *msgType = static_cast<int>(getUint32(readBuf_, &offs));
    *reqId = getUint32(readBuf_, &offs);
    *result = static_cast<int>(getUint32(readBuf_, &offs));
}

void FrameCodec::decodePost(std::uint32_t* msgSize, int* msgType, std::uint32_t* slotIndex) const
{
    MC_ASSERT(msgSize && msgType && slotIndex);
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    *slotIndex = getUint32(readBuf_, &offs);
    *msgSize = getUint32(readBuf_, &offs);
    *msgType = static_cast<int>(getUint32(readBuf_, &offs));
}

void FrameCodec::decodeData(std::uint32_t* slotIndex) const
{
    MC_ASSERT(slotIndex);
    // A DATA header holds only the slot index, at offsets 4-7.
    std::uint32_t offs = FRAME_PREFIX_SIZE;
    *slotIndex = getUint32(readBuf_, &offs);
}

}  // namespace mc
