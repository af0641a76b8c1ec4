#pragma once
// What the public handles hold. Their destructors implement the drop rules of endpoint.hpp; they take
// the endpoint lock, so a handle must never be destroyed while that lock is held.

#include <memory>

#include "core/p2p/endpoint_core.hpp"

namespace harlune::p2p::detail {

class EndpointOwner {
  public:
    explicit EndpointOwner(std::shared_ptr<EndpointCore> c) : core(std::move(c)) {}
    ~EndpointOwner() { core->close(); }
    std::shared_ptr<EndpointCore> core;
};

class ConnOwner {
  public:
    ConnOwner(std::shared_ptr<EndpointCore> c, std::shared_ptr<ConnState> s)
        : core(std::move(c)), conn(std::move(s)) {}
    ~ConnOwner() {
        EndpointCore::Guard guard(*core);
        if (conn->open_or_handshaking()) core->close_app(*conn, 0, "");
    }
    std::shared_ptr<EndpointCore> core;
    std::shared_ptr<ConnState> conn;
};

class StreamOwner {
  public:
    StreamOwner(std::shared_ptr<ConnOwner> c, std::shared_ptr<StreamState> s)
        : conn(std::move(c)), stream(std::move(s)) {}
    ~StreamOwner() {
        EndpointCore::Guard guard(*conn->core);
        conn->core->drop_stream_handle(*conn->conn, *stream);
    }
    std::shared_ptr<ConnOwner> conn;
    std::shared_ptr<StreamState> stream;
};

}  // namespace harlune::p2p::detail
