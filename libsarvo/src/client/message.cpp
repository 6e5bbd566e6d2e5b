#include "message.h"

#include "context.h"

#include <cstdlib>

namespace mc {

Message::Message(const boost::shared_ptr<Context>& ctx, int size) : Counted(1), ctx_(ctx), size_(size < 0 ? 0 : size)
{
    if (!setCapacity(size_)) MC_THROW_RESULT(MC_RESULT_NO_MEMORY);
}

Message::~Message()
{
    setCapacity(0);
}

void Message::setSize(int size)
{
    if (size > capacity_ && !setCapacity(size)) MC_THROW_RESULT(MC_RESULT_NO_MEMORY);
    size_ = size < 0 ? 0 : size;
}

bool Message::setCapacity(int capacity)
{
    MC_ASSERT(capacity >= 0);
    if (capacity == 0) {
        std::free(data_);
        data_ = nullptr;
    } else {
        char* data = static_cast<char*>(std::realloc(data_, static_cast<std::size_t>(capacity)));
        if (!data) return false;
        data_ = data;
    }
    capacity_ = capacity;
    if (size_ > capacity_) size_ = capacity_;
    return true;
}

void disposeMessage(Message* msg)
{
    if (const boost::shared_ptr<Context> ctx = msg->context().lock())
        ctx->putMessage(msg);
    else
        delete msg;
}

}  // namespace mc
