#pragma once

#include <dravik/es/connection.h>
#include <dravik/es/export.h>

#include <memory>

namespace dravik {
namespace es {

class HandlerImpl;

// Handle on a dispatcher of one connection: the base of the client.
class TORVI_EXPORT Handler {
public:
    Handler();
    explicit Handler(std::shared_ptr<HandlerImpl> const& impl);
    Handler(Handler const& other);
    Handler& operator=(Handler const& other);
    virtual ~Handler();

    // The connection it works on. Throws HandlerError 4 "Connection is not initialized" when
    // the connection is gone or the handle has no implementation.
    Connection connection() const;

    bool isValid() const { return static_cast<bool>(impl_); }
    std::shared_ptr<HandlerImpl> impl() const { return impl_; }

private:
    std::shared_ptr<HandlerImpl> impl_;
};

} // namespace es
} // namespace dravik
