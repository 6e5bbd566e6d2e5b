// The frame format of the wire protocol and the codec of frame headers.
//
// Every frame starts with a 32-bit big-endian prefix: bits 0-27 the frame size (the whole frame,
// prefix included), bits 28-31 the frame type. A fixed header per type follows, made of 32-bit
// big-endian fields, and data frames carry a payload after it.
#ifndef SARVO_CLIENT_PROTOCOL_H
#define SARVO_CLIENT_PROTOCOL_H

#include "common.h"

#include <cstdint>

namespace mc {

class FrameCodec {
public:
    static constexpr std::uint32_t FRAME_PREFIX_SIZE = 4;
    static constexpr std::uint32_t MAX_HEADER_SIZE = 28;

    // Frame types; 0-4 are control frames (no payload), 5-8 data frames, 9-15 are not valid.
    static constexpr int FRAME_TYPE_HELLO = 0;
    static constexpr int FRAME_TYPE_BYE = 1;
    static constexpr int FRAME_TYPE_PING = 2;
    static constexpr int FRAME_TYPE_PONG = 3;
    static constexpr int FRAME_TYPE_ACK = 4;
    static constexpr int FRAME_TYPE_REQ = 5;
    static constexpr int FRAME_TYPE_RESP = 6;
    static constexpr int FRAME_TYPE_POST = 7;
    static constexpr int FRAME_TYPE_DATA = 8;

    // Close reasons of a BYE frame.
    static constexpr std::uint32_t BYE_REASON_SHUTDOWN = 0;
    static constexpr std::uint32_t BYE_REASON_REJECTED = 100;
    static constexpr std::uint32_t BYE_REASON_AUTH_ERROR = 200;

    // Statuses of an ACK frame.
    static constexpr std::uint32_t ACK_STATUS_OK = 0;
    static constexpr std::uint32_t ACK_STATUS_REJECTED = 100;
    static constexpr std::uint32_t ACK_STATUS_UNSUPPORTED = 200;
    static constexpr std::uint32_t ACK_STATUS_NOT_FOUND = 300;

    // The version field of HELLO.
    static constexpr std::uint32_t PROTOCOL_VERSION = 1;

    FrameCodec();

    // Header size (prefix included) of a valid frame type 0-8.
    static std::uint32_t headerSize(int frameType);
    static bool isValidFrameType(unsigned int frameType) { return frameType <= 8; }
    static bool isControlFrame(int frameType) { return frameType <= FRAME_TYPE_ACK; }

    // Received codes: unknown reasons and statuses read as "rejected".
    static std::uint32_t normalizeByeReason(std::uint32_t reason);
    static std::uint32_t normalizeAckStatus(std::uint32_t status);

    // Names for logging; "unknown" for anything not valid or normalised.
    static const char* frameTypeName(int frameType);
    static const char* byeReasonName(std::uint32_t reason);
    static const char* ackStatusName(std::uint32_t status);

    // Standard CRC-32 (IEEE 802.3, zlib) of a byte range.
    static std::uint32_t crc32(const void* data, std::size_t size);

    // Big-endian field access within a header buffer; the offset advances by 4.
    static void putUint32(std::uint8_t* data, std::uint32_t* offs, std::uint32_t value);
    static std::uint32_t getUint32(const std::uint8_t* data, std::uint32_t* offs);

    // The header of the frame being read (prefix first) and of the frame being written.
    std::uint8_t* readBuffer() { return readBuf_; }
    std::uint8_t* writeBuffer() { return writeBuf_; }
    const std::uint8_t* readBuffer() const { return readBuf_; }
    const std::uint8_t* writeBuffer() const { return writeBuf_; }

    // Encoders write into the write buffer and return the number of header bytes they end at.
    // encodePrefix returns 4; the frame size must be at most MAX_FRAME_SIZE.
    std::uint32_t encodePrefix(std::uint32_t frameSize, int frameType);
    std::uint32_t encodeHello(std::uint32_t maxFrameSize, std::uint32_t maxRecvMsgSize, std::uint32_t sendSlotCount,
                              std::uint32_t recvSlotCount);
    std::uint32_t encodeBye(std::uint32_t reason);
    std::uint32_t encodeAck(std::uint32_t status, std::uint32_t slotIndex);
    std::uint32_t encodeReq(std::uint32_t msgSize, int msgType, std::uint32_t reqId, std::uint32_t slotIndex);
    std::uint32_t encodeResp(std::uint32_t msgSize, int msgType, std::uint32_t reqId, int result,
                             std::uint32_t slotIndex);
    std::uint32_t encodePost(std::uint32_t msgSize, int msgType, std::uint32_t slotIndex);
    std::uint32_t encodeData(std::uint32_t slotIndex);

    // Decoders read the read buffer; the header fields after the prefix start at offset 4.
    void decodePrefix(std::uint32_t* frameSize, int* frameType) const;
    // False when the version is not 1 (nothing stored) or the checksum does not match (values stored).
    bool decodeHello(std::uint32_t* maxFrameSize, std::uint32_t* maxRecvMsgSize, std::uint32_t* sendSlotCount,
                     std::uint32_t* recvSlotCount) const;
    void decodeBye(std::uint32_t* reason) const;
    void decodeAck(std::uint32_t* status, std::uint32_t* slotIndex) const;
    void decodeReq(std::uint32_t* msgSize, int* msgType, std::uint32_t* reqId, std::uint32_t* slotIndex) const;
    void decodeResp(std::uint32_t* msgSize, int* msgType, std::uint32_t* reqId, int* result,
                    std::uint32_t* slotIndex) const;
    void decodePost(std::uint32_t* msgSize, int* msgType, std::uint32_t* slotIndex) const;
    void decodeData(std::uint32_t* slotIndex) const;

private:
    std::uint8_t readBuf_[MAX_HEADER_SIZE];
    std::uint8_t writeBuf_[MAX_HEADER_SIZE];
};

}  // namespace mc

#endif  // SARVO_CLIENT_PROTOCOL_H
