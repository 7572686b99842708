#include "apps/desktop/shell/test_bridge.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/os_error.hpp"

namespace vexa_workbench::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

// A stream whose reader stopped reading is dropped rather than left to grow: past this
// many events, or this many bytes, whichever comes first.
constexpr std::size_t kMaxQueued = 100000;
constexpr std::size_t kMaxQueuedBytes = 32u << 20;

// Compares the whole expected value whatever the first difference, so the time
// taken says nothing about how much of a guessed token was right.
bool constant_time_equal(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return diff == 0;
}

Response json_response(const Request& req, http::status status, const tep_core::Json& body) {
  Response res(status, req.version());
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = tep_core::json::dump(body);
  res.prepare_payload();
  return res;
}

Response error_response(const Request& req, http::status status, std::string sentence) {
  tep_core::Json body = tep_core::Json::object();
  body["error"] = std::move(sentence);
  return json_response(req, status, body);
}

// The answer of one invoke on its way back from whichever thread answered it.
struct Pending {
  std::optional<InvokeAnswer> answer;
  asio::steady_timer* wake = nullptr;  // set only while the connection waits
};

// One open /events stream. Touched only on the server thread.
struct Subscriber {
  std::string window;
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  asio::steady_timer* wake = nullptr;  // set only while the stream's coroutine runs
  bool closed = false;
  std::array<char, 512> discard{};  // what the client sends after the request is ignored
};

std::string event_line(const std::string& event, const tep_core::Json& payload) {
  tep_core::Json message = tep_core::Json::object();
  message["event"] = event;
  message["payload"] = payload;
  // The compact form holds no line feed, so one event is exactly one data line.
  return "data: " + tep_core::json::dump(message) + "\n\n";
}

// Lets other threads post work to the server thread for as long as it exists.
// Responders can outlive the bridge (the shell may answer late); once the gate is
// closed their answers are dropped instead of reaching a destroyed io_context.
struct Gate {
  std::mutex mutex;
  bool open = true;
  asio::io_context* io = nullptr;

  template <class Fn>
  void post(Fn&& fn) {
    std::lock_guard lock(mutex);
    if (open) asio::post(*io, std::forward<Fn>(fn));
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
};

}  // namespace

struct TestBridge::Impl {
  std::string token;
  Submit submit;
  Limits limits;
  std::uint16_t port = 0;
  std::size_t connections = 0;  // open connections; server thread only
  std::list<std::shared_ptr<Subscriber>> subscribers;
  // How many /events streams are registered, read by the publishing thread: with none,
  // an event costs the window nothing (no text made, nothing posted).
  std::atomic<std::size_t> listening{0};
  // Events published and not yet taken by the server thread; one post carries a burst.
  std::mutex outbox_mutex;
  std::vector<std::pair<std::string, std::string>> outbox;  // window, line
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // Destroyed first, explicitly: destroying it destroys the suspended coroutines,
  // whose clean-up still uses the members above.
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;

  ~Impl() {
    gate->close();
    io->stop();
    if (thread.joinable()) thread.join();
    acceptor.reset();
    io.reset();
  }

  Responder make_responder(std::shared_ptr<Pending> pending) {
    // Answers exactly once; a responder dropped unanswered still answers, so the
    // HTTP client is never left waiting for a call the shell forgot.
    struct Once {
      std::shared_ptr<Gate> gate;
      std::shared_ptr<Pending> pending;
      std::atomic<bool> used{false};
      void answer(InvokeAnswer a) {
        if (used.exchange(true)) return;
        gate->post([pending = pending, a = std::move(a)]() mutable {
          pending->answer = std::move(a);
          if (pending->wake != nullptr) pending->wake->cancel();
        });
      }
      ~Once() {
        if (!used) answer(InvokeAnswer::reject("The command ended without an answer."));
      }
    };
    auto once = std::make_shared<Once>();
    once->gate = gate;
    once->pending = std::move(pending);
    return [once](InvokeAnswer a) { once->answer(std::move(a)); };
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      co_await acceptor->async_wait(tcp::acceptor::wait_read,
                                    asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      // accept4 rather than Asio's accept, so the connection is close-on-exec from
      // the start and no child started meanwhile inherits it.
      const int fd =
          ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: wait a little instead of spinning on the ready socket.
          asio::steady_timer pause(*io, std::chrono::milliseconds(100));
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        continue;
      }
      if (connections >= limits.max_connections) {
        // Full: the newcomer is turned away at once rather than queued, so a flood of
        // connections costs the bridge no memory and no descriptor for long.
        ::close(fd);
        continue;
      }
      tcp::socket socket(*io);
      socket.assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      // Counted here rather than when the connection's coroutine first runs, so the
      // next accept already sees it.
      ++connections;
      asio::co_spawn(*io, serve(std::move(socket)), asio::detached);
    }
  }

  // Writes a refusal decided from the head alone and ends the connection: the body, if
  // any, is never read.
  asio::awaitable<void> refuse(beast::tcp_stream& stream, const Request& head, http::status status,
                               std::string sentence) {
    Response res = error_response(head, status, std::move(sentence));
    res.keep_alive(false);
    if (status == http::status::unauthorized) res.set(http::field::www_authenticate, "Bearer");
    boost::system::error_code ec;
    stream.expires_after(limits.idle);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    struct Count {
      std::size_t& open;
      ~Count() { --open; }
    } count{connections};
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      http::request_parser<http::string_body> parser;
      // The cap is set once the head is judged: set now, a declared length past it would
      // end the head's read before the token is checked.
      parser.body_limit(boost::none);
      // The deadline covers the whole head, so a client that sends it a byte at a time
      // is closed as surely as one that sends nothing.
      stream.expires_after(limits.idle);
      co_await http::async_read_header(stream, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;

      // The token is checked before a byte of the body is read.
      const Request& head = parser.get();
      if (head.count(http::field::authorization) > 1) {
        co_await refuse(stream, head, http::status::bad_request,
                        "The request carries more than one Authorization header.");
        co_return;
      }
      const auto authorization = head.find(http::field::authorization);
      if (authorization == head.end() ||
          !constant_time_equal(authorization->value(), "Bearer " + token)) {
        co_await refuse(stream, head, http::status::unauthorized,
                        "The request lacks the test bridge token.");
        co_return;
      }
      if (const auto length = parser.content_length(); length && *length > limits.max_body) {
        co_await refuse(stream, head, http::status::payload_too_large,
                        "The request body is too large for the test bridge.");
        co_return;
      }
      parser.body_limit(limits.max_body);
      stream.expires_after(limits.body);
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::body_limit) {
        co_await refuse(stream, parser.get(), http::status::payload_too_large,
                        "The request body is too large for the test bridge.");
        co_return;
      }
      if (ec) co_return;
      // A command may take as long as it takes; the limits apply to the client.
      stream.expires_never();
      Request req = parser.release();

      std::optional<Response> res;
      std::string path;
      std::string window = "main";
      if (auto target = boost::urls::parse_origin_form(req.target()); target.has_value()) {
        path = target->path();
        if (auto it = target->params().find("window");
            it != target->params().end() && !(*it).value.empty()) {
          window = (*it).value;
        }
      }

      if (path == "/invoke" || path == "/eval") {
        if (req.method() != http::verb::post) {
          res = error_response(req, http::status::method_not_allowed, "Use POST for " + path + ".");
        } else {
          res = co_await invoke(req, path == "/eval");
        }
      } else if (path == "/events") {
        if (req.method() != http::verb::get) {
          res = error_response(req, http::status::method_not_allowed, "Use GET for /events.");
        } else {
          co_await stream_events(stream.socket(), window);
          co_return;
        }
      } else {
        res = error_response(req, http::status::not_found,
                             "The test bridge has no such path; use /invoke, /events or /eval.");
      }

      // A client that stops reading its answer is closed like an idle one.
      stream.expires_after(limits.body);
      co_await http::async_write(stream, *res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res->keep_alive()) {
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }

  asio::awaitable<Response> invoke(const Request& req, bool eval) {
    auto parsed = tep_core::json::parse(req.body());
    if (!parsed) {
      if (tep_core::json::nests_too_deeply(req.body()))
        co_return error_response(
            req, http::status::bad_request,
            "The request body is nested too deeply: " + nesting_limit_text() + ".");
      co_return error_response(req, http::status::bad_request,
                               "The request body is not valid JSON.");
    }
    const tep_core::Json& body = *parsed;
    Invoke call;
    call.window_label = "main";
    if (eval) {
      if (!body.is_object() || !body.contains("script") || !body["script"].is_string()) {
        co_return error_response(
            req, http::status::bad_request,
            "The request body must be a JSON object with a string \"script\".");
      }
      call.command = kEvalCommand;
      call.args = tep_core::Json{{"script", body["script"]}};
    } else {
      if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
        co_return error_response(req, http::status::bad_request,
                                 "The request body must be a JSON object with a string \"cmd\".");
      }
      call.command = body["cmd"].get<std::string>();
      if (call.command == kEvalCommand) {
        co_return error_response(req, http::status::bad_request,
                                 "Scripts go to /eval, not /invoke.");
      }
    }
    if (auto it = body.find("args"); !eval && it != body.end() && !it->is_null()) {
      if (!it->is_object()) {
        co_return error_response(req, http::status::bad_request,
                                 "The \"args\" member must be a JSON object.");
      }
      call.args = *it;
    }
    if (auto it = body.find("window"); it != body.end() && !it->is_null()) {
      if (!it->is_string() || it->get<std::string>().empty()) {
        co_return error_response(req, http::status::bad_request,
                                 "The \"window\" member must be a window label.");
      }
      call.window_label = it->get<std::string>();
    }

    auto pending = std::make_shared<Pending>();
    asio::steady_timer wake(*io, asio::steady_timer::time_point::max());
    pending->wake = &wake;
    call.responder = make_responder(pending);
    try {
      if (submit) {
        submit(std::move(call));
      } else {
        call.responder(InvokeAnswer::reject("The application takes no commands yet."));
      }
    } catch (const std::exception& e) {
      pending->answer = InvokeAnswer::reject(std::string("The command failed: ") + e.what());
    } catch (...) {
      pending->answer = InvokeAnswer::reject("The command failed.");
    }
    while (!pending->answer) {
      boost::system::error_code ec;
      co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    pending->wake = nullptr;

    tep_core::Json out = tep_core::Json::object();
    out[pending->answer->ok ? "ok" : "error"] = std::move(pending->answer->value);
    co_return json_response(req, http::status::ok, out);
  }

  asio::awaitable<void> stream_events(tcp::socket& socket, const std::string& window) {
    auto sub = std::make_shared<Subscriber>();
    sub->window = window;
    asio::steady_timer wake(*io, asio::steady_timer::time_point::max());
    sub->wake = &wake;
    // Registered before the headers go out: a client that has seen them will not
    // miss an event published afterwards.
    auto entry = subscribers.insert(subscribers.end(), sub);
    listening += 1;
    struct Unregister {
      Impl* self;
      std::list<std::shared_ptr<Subscriber>>::iterator entry;
      ~Unregister() {
        (*entry)->wake = nullptr;
        (*entry)->closed = true;
        self->subscribers.erase(entry);
        self->listening -= 1;
      }
    } unregister{this, entry};

    // The read side only tells us when the client goes away.
    socket.async_read_some(asio::buffer(sub->discard),
                           [sub](const boost::system::error_code& ec, std::size_t) {
                             sub->closed = true;
                             if (sub->wake != nullptr) sub->wake->cancel();
                           });

    boost::system::error_code ec;
    const std::string head =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\n"
        "Connection: close\r\n"
        "\r\n"
        ": connected\n\n";
    co_await asio::async_write(socket, asio::buffer(head),
                               asio::redirect_error(asio::use_awaitable, ec));
    while (!ec && !sub->closed) {
      if (sub->queue.empty()) {
        wake.expires_at(asio::steady_timer::time_point::max());
        co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        ec = {};
        continue;
      }
      std::string batch;
      while (!sub->queue.empty()) {
        batch += sub->queue.front();
        sub->queue.pop_front();
      }
      sub->queued_bytes = 0;
      co_await asio::async_write(socket, asio::buffer(batch),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  bool anyone_listening() const { return listening.load() > 0; }

  // Called on the publishing thread (the window's main loop). Only the first event of a
  // burst posts to the server thread; the rest join it in the outbox, so a stream of
  // thousands of agent lines costs one wake-up of the server thread, not one each.
  void deliver(const std::string& window, std::string line) {
    {
      std::lock_guard lock(outbox_mutex);
      const bool first = outbox.empty();
      outbox.emplace_back(window, std::move(line));
      if (!first) return;
    }
    gate->post([this] { take_outbox(); });
  }

  void take_outbox() {
    std::vector<std::pair<std::string, std::string>> taken;
    {
      std::lock_guard lock(outbox_mutex);
      taken.swap(outbox);
    }
    for (auto& [window, line] : taken) {
      for (const auto& sub : subscribers) {
        if (sub->closed || (!window.empty() && sub->window != window)) continue;
        if (sub->queue.size() >= kMaxQueued || sub->queued_bytes + line.size() > kMaxQueuedBytes) {
          sub->closed = true;
          sub->queue.clear();
          sub->queued_bytes = 0;
        } else {
          sub->queued_bytes += line.size();
          sub->queue.push_back(line);
        }
        if (sub->wake != nullptr) sub->wake->cancel();
      }
    }
  }
};

TestBridge::TestBridge() : impl_(std::make_unique<Impl>()) {}
TestBridge::~TestBridge() = default;

tep_core::Result<std::unique_ptr<TestBridge>> TestBridge::start(std::uint16_t port,
                                                                std::string token, Submit submit) {
  return start(port, std::move(token), std::move(submit), Limits());
}

tep_core::Result<std::unique_ptr<TestBridge>> TestBridge::start(std::uint16_t port,
                                                                std::string token, Submit submit,
                                                                Limits limits) {
  if (token.empty()) return tep_core::fail("The test bridge needs a non-empty token.");
  std::unique_ptr<TestBridge> bridge(new TestBridge());
  Impl& impl = *bridge->impl_;
  impl.token = std::move(token);
  impl.submit = std::move(submit);
  impl.limits = limits;
  impl.gate->io = impl.io.get();

  const auto cannot_listen = [port](int error) {
    return tep_core::fail("The test bridge cannot listen on 127.0.0.1:" + std::to_string(port) +
                          ": " + tep_core::os_error_text(error) + ".");
  };
  tep_core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return cannot_listen(errno);
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never all interfaces
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 64) != 0) {
    return cannot_listen(errno);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return cannot_listen(errno);
  }
  impl.port = ntohs(address.sin_port);

  boost::system::error_code ec;
  impl.acceptor.emplace(*impl.io);
  impl.acceptor->assign(tcp::v4(), fd.get(), ec);
  if (ec) return tep_core::fail("The test bridge cannot listen: " + ec.message() + ".");
  fd.release();

  asio::co_spawn(*impl.io, impl.accept_loop(), asio::detached);
  impl.thread = std::thread([&impl] {
    pthread_setname_np(pthread_self(), "test-bridge");
    for (;;) {
      try {
        impl.io->run();
        return;
      } catch (const std::exception& e) {
        // A handler failed; the server goes on serving the other connections.
        std::cerr << "test bridge: " << e.what() << "\n";
      }
    }
  });
  return bridge;
}

std::optional<TestBridge::Settings> TestBridge::take_environment() {
  const char* port_value = std::getenv("VEXA_TEST_BRIDGE");
  const char* token_value = std::getenv("VEXA_TEST_BRIDGE_TOKEN");
  const std::optional<std::string> port_text =
      port_value ? std::optional<std::string>(port_value) : std::nullopt;
  const std::string token = token_value ? token_value : "";
  // Gone from the environment before anything can start a process that would inherit
  // them, whatever they held.
  ::unsetenv("VEXA_TEST_BRIDGE");
  ::unsetenv("VEXA_TEST_BRIDGE_TOKEN");
  if (!port_text) return std::nullopt;
  if (token.empty()) {
    std::cerr << "VEXA_TEST_BRIDGE_TOKEN is not set; the test bridge stays off.\n";
    return std::nullopt;
  }
  const std::string_view text(*port_text);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port > 65535) {
    std::cerr << "VEXA_TEST_BRIDGE must be a port number from 0 to 65535; the test bridge stays "
                 "off.\n";
    return std::nullopt;
  }
  return Settings{static_cast<std::uint16_t>(port), token};
}

std::unique_ptr<TestBridge> TestBridge::start_logged(const Settings& settings, Submit submit) {
  auto bridge = start(settings.port, settings.token, std::move(submit));
  if (!bridge) {
    std::cerr << bridge.error().message() << " The test bridge stays off.\n";
    return nullptr;
  }
  std::cerr << "test bridge listening on 127.0.0.1:" << (*bridge)->port() << "\n";
  return std::move(*bridge);
}

void TestBridge::publish(const std::string& window_label, const std::string& event,
                         const tep_core::Json& payload) {
  if (!impl_->anyone_listening()) return;
  impl_->deliver(window_label, event_line(event, payload));
}

void TestBridge::publish_channel(const std::string& window_label, const std::string& channel_id,
                                 const tep_core::Json& message) {
  if (!impl_->anyone_listening()) return;
  impl_->deliver(window_label, event_line("__channel:" + channel_id, message));
}

std::uint16_t TestBridge::port() const { return impl_->port; }

}  // namespace vexa_workbench::shell
