#pragma once
// The gateway and its preview server run on the one HTTP server core of core/base; these
// are the names of it the gateway's modules use.
#include "core/base/http_server.hpp"

namespace tep_core::gateway {

using http_server::After;
using http_server::bind_listener;
using http_server::bound_port;
using http_server::Connection;
using http_server::form_decode;
using http_server::HeadFailure;
using http_server::Limits;
using http_server::LineSource;
using http_server::parse_count;
using http_server::read_head;
using http_server::ReadFault;
using http_server::Request;
using http_server::same_secret;
using http_server::Server;
using http_server::StringLineSource;

}  // namespace tep_core::gateway
