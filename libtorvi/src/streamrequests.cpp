// The requests of video streams: their info, their bindings to objects and the search of recorded
// chunks; each kind's task and the client's function that starts it.
#include "clientimpl.h"

#include "conversions.h"
#include "errortable.h"
#include "handlertask.h"

#include "common.pb.h"
#include "userapi/stream.pb.h"

#include <utility>

namespace dravik {
namespace es {

namespace pc = proto::common;
namespace pu = proto::userapi;

namespace {

// GetStreamInfoTask's data tuple holds the device id and then the stream id, in the order
// getStreamInfo passes them to start. request() copies both into a StreamGetReq, and
// handleResponse fulfills the promise with a StreamInfo built from the reply's fields.
class GetStreamInfoTask : public SimpleHandlerTask<pc::USER_STRM_GET, pu::StreamGetResp, HandlerPromise<StreamInfo>,
                                                   std::tuple<long long, long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::StreamGetReq request;
        // The casts to std::uint64_t wrap negative ids, so an id of -1 goes out as 2^64-1. The
        // same casts are used by every task below.
        request.set_dev_id(static_cast<std::uint64_t>(std::get<0>(data())));
        request.set_strm_id(static_cast<std::uint64_t>(std::get<1>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::StreamGetResp const& response) override
    {
        StreamInfo info;
        // The ids come from the response rather than from data(), so the result shows what the
        // server answered.
        info.setDeviceId(static_cast<long long>(response.dev_id()));
        info.setStreamId(static_cast<long long>(response.strm_id()));
        info.setToken(response.token());
        info.setPeerAddr(response.peer_addr());
        promise().setResult(info);
    }
};

// BindStream turns each BindingPair into one IdVal: the id is the pair's device id and the value
// is an IntValue holding the binding type. An empty vector sends a request with no bindings.
class BindStream : public SimpleHandlerTask<pc::USER_STRM_BIND, pu::StreamBindResp, HandlerPromise<>,
                                            std::tuple<long long, std::vector<BindingPair>>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::StreamBindReq request;
        request.set_strm_id(static_cast<std::uint64_t>(std::get<0>(data())));
        for (BindingPair const& pair : std::get<1>(data())) {
            pc::IdVal* binding = request.add_binding();
            binding->set_id(static_cast<std::uint64_t>(pair.deviceId()));
            // The binding type travels as a plain integer. GetBindingStream reads it back the same
            // way and drops entries that are not integers.
            fillValue(binding->mutable_val(), IntValue(static_cast<long long>(pair.bindingType())));
        }
        sendRequest(request);
    }
    // Nothing in the response body is read: a response of this type alone completes the promise.
    void handleResponse(int, pu::StreamBindResp const&) override { promise().setResult(); }
};

// UnBindStream's data tuple holds the stream id and then the object id, in the order unbindStream
// passes them.
class UnBindStream : public SimpleHandlerTask<pc::USER_STRM_UNBIND, pu::StreamUnbindResp, HandlerPromise<>,
                                              std::tuple<long long, long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::StreamUnbindReq request;
        request.set_strm_id(static_cast<std::uint64_t>(std::get<0>(data())));
        request.set_obj_id(static_cast<std::uint64_t>(std::get<1>(data())));
        sendRequest(request);
    }
    // Nothing in the response body is read: a response of this type alone completes the promise.
    void handleResponse(int, pu::StreamUnbindResp const&) override { promise().setResult(); }
};

// GetBindingStream sends only the stream id and rebuilds BindingPairs from the returned IdVal
// entries.
class GetBindingStream
    : public SimpleHandlerTask<pc::USER_STRM_GET_BINDINGS, pu::StreamGetBindingsResp,
                               HandlerPromise<std::vector<BindingPair>>, std::tuple<long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        pu::StreamGetBindingsReq request;
        request.set_strm_id(static_cast<std::uint64_t>(std::get<0>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::StreamGetBindingsResp const& response) override
    {
        std::vector<BindingPair> result;
        for (pc::IdVal const& entry : response.binding()) {
            ValuePtr const value = makeValue(entry.val());
            // Entries whose value is not an Int are skipped, so the result can be shorter than the
            // response. For example, three entries where one value is a string give two pairs.
            if (value.value().type() != Value::Int)
                continue;
            BindingPair pair;
            pair.setDeviceId(static_cast<long long>(entry.id()));
            // The integer is cast to BindingType without checking that it is one of the enum's
            // values.
            pair.setBindingType(static_cast<BindingType>(value.value().toInt()));
            result.push_back(pair);
        }
        promise().setResult(std::move(result));
    }
};

// SearchStreamChunk's data tuple holds the stream id, the search mode, the start time and the end
// time, in the order searchChunks passes them.
class SearchStreamChunk
    : public SimpleHandlerTask<pc::USER_STRM_CHUNK_GET, pu::StreamChunkGetResp,
                               HandlerPromise<std::vector<StreamChunk>>,
                               std::tuple<long long, int, long long, long long>> {
public:
    using SimpleHandlerTask::SimpleHandlerTask;

protected:
    void request() override
    {
        int const searchBy = std::get<1>(data());
        // searchBy arrives as a plain int, so it is checked against the protobuf enum before any
        // request is built. A value outside the enum throws HandlerError with kInvalidSearchBy,
        // and nothing is sent.
        if (!pu::StreamChunkGetReq::SearchBy_IsValid(searchBy))
            throw makeError<HandlerError>(errors::kInvalidSearchBy);
        pu::StreamChunkGetReq request;
        request.set_strm_id(static_cast<std::uint64_t>(std::get<0>(data())));
        request.set_search_by(static_cast<pu::StreamChunkGetReq::SearchBy>(searchBy));
        // A time of zero leaves the field unset instead of sending 0, so a caller passes 0 to omit
        // either bound.
        if (std::get<2>(data()) != 0)
            request.set_start_time(static_cast<std::uint64_t>(std::get<2>(data())));
        if (std::get<3>(data()) != 0)
            request.set_end_time(static_cast<std::uint64_t>(std::get<3>(data())));
        sendRequest(request);
    }
    void handleResponse(int, pu::StreamChunkGetResp const& response) override
    {
        std::vector<StreamChunk> result;
        // The reserve sizes the vector once from the response's chunk count, so the loop never
        // reallocates.
        result.reserve(static_cast<std::size_t>(response.chunk_size()));
        for (pu::StreamChunk const& entry : response.chunk()) {
            StreamChunk chunk;
            // The chunk's device id is read from the entry's service_id field.
            chunk.setDeviceId(static_cast<long long>(entry.service_id()));
            chunk.setStreamId(static_cast<long long>(entry.strm_id()));
            chunk.setStartTime(static_cast<long long>(entry.start_time()));
            chunk.setEndTime(static_cast<long long>(entry.end_time()));
            chunk.setSize(static_cast<long long>(entry.size()));
            result.push_back(chunk);
        }
        promise().setResult(std::move(result));
    }
};

} // namespace

// Each of these functions passes shared_from_this, the callbacks and the task's data to start, and
// returns the future of the task's promise. shared_from_this needs the ClientImpl to already be
// owned by a shared pointer.
std::future<void> ClientImpl::bindStream(long long streamId, std::vector<BindingPair> const& bindings,
                                         Client::DoneCallback onResult, ErrorCallback onError)
{
    return start<BindStream>(shared_from_this(), std::move(onResult), std::move(onError), streamId, bindings);
}

std::future<void> ClientImpl::unbindStream(long long streamId, long long objectId, Client::DoneCallback onResult,
                                           ErrorCallback onError)
{
    return start<UnBindStream>(shared_from_this(), std::move(onResult), std::move(onError), streamId, objectId);
}

std::future<std::vector<BindingPair>> ClientImpl::getBindingStream(long long streamId,
                                                                   Client::BindingsCallback onResult,
                                                                   ErrorCallback onError)
{
    return start<GetBindingStream>(shared_from_this(), std::move(onResult), std::move(onError), streamId);
}

std::future<StreamInfo> ClientImpl::getStreamInfo(long long deviceId, long long streamId,
                                                  Client::StreamInfoCallback onResult, ErrorCallback onError)
{
    return start<GetStreamInfoTask>(shared_from_this(), std::move(onResult), std::move(onError), deviceId,
                                    streamId);
}

std::future<std::vector<StreamChunk>> ClientImpl::searchChunks(long long streamId, int searchBy, long long startTime,
                                                               long long endTime, Client::ChunksCallback onResult,
                                                               ErrorCallback onError)
{
    // searchBy is passed through unchecked here. It is validated only later, in
    // SearchStreamChunk::request.
    return start<SearchStreamChunk>(shared_from_this(), std::move(onResult), std::move(onError), streamId, searchBy,
                                    startTime, endTime);
}

} // namespace es
} // namespace dravik
