#include "server/http/listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>

#include "server/telemetry/log.h"
#include "server/telemetry/metrics.h"

namespace http_edge {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The connections open, all told and per client address, shared by the
// listener and its sessions (which may outlive it).
class Connections {
public:
    Connections(std::size_t most, std::size_t per_address) : most_(most), per_address_(per_address) {}

    // Counts a new connection from `address` in, unless its address has too many.
    bool take(const std::string& address, bool counted)
    {
        std::lock_guard lock(mutex_);
        if (counted && by_address_[address] >= per_address_)
            return false;
        ++open_;
        if (counted)
            ++by_address_[address];
        return true;
    }
    void give_back(const std::string& address, bool counted)
    {
        std::function<void()> resume;
        {
            std::lock_guard lock(mutex_);
            --open_;
            if (counted && --by_address_[address] == 0)
                by_address_.erase(address);
            if (paused_ && open_ < most_) {
                paused_ = false;
                resume = resume_;
            }
        }
        if (resume)
            resume();
    }
    // True if there is room for one more; else accepting pauses until one leaves.
    bool room_or_pause()
    {
        std::lock_guard lock(mutex_);
        paused_ = open_ >= most_;
        return !paused_;
    }
    void when_room(std::function<void()> resume)
    {
        std::lock_guard lock(mutex_);
        resume_ = std::move(resume);
    }
    std::size_t open() const
    {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::size_t most_, per_address_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::map<std::string, std::size_t> by_address_;
    bool paused_ = false;
    std::function<void()> resume_;
};

namespace {

// Bodies of requests that publish nothing (a report) are read up to this.
constexpr std::size_t kOtherBody = 64 * 1024;
// The longest request line: a longer one is answered 414.
constexpr std::size_t kTargetLimit = 8 * 1024;
// An upload's first seconds, before its rate is judged: a client's
// connection may start slowly.
constexpr auto kRateGrace = std::chrono::seconds(5);

// A request that cannot be read as HTTP; a client that closed its
// connection between requests or part way through one is just gone.
bool is_parse_error(const beast::error_code& error)
{
    return error.category() == http::make_error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Router& router, const Limits& limits, std::shared_ptr<Connections> connections,
            std::string address, bool counted, asio::thread_pool& store_work, std::atomic<std::size_t>& store_queued)
        : stream_(std::move(socket)),
          rate_timer_(stream_.get_executor()),
          router_(router),
          limits_(limits),
          connections_(std::move(connections)),
          address_(std::move(address)),
          counted_(counted),
          store_work_(store_work),
          store_queued_(store_queued)
    {
    }
    ~Session() { connections_->give_back(address_, counted_); }

    void start() { asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::read_header, shared_from_this())); }

private:
    // The time the next read or write may take: the idle limit, and within a
    // request no later than its deadlines (the header's, the whole
    // request's). Past them the stream closes the socket.
    void arm()
    {
        const auto now = Clock::now();
        auto until = now + Clock::duration(limits_.idle);
        if (deadline_)
            until = std::min(until, *deadline_);
        if (header_deadline_)
            until = std::min(until, *header_deadline_);
        stream_.expires_after(std::max(Clock::duration::zero(), until - now));
    }
    std::optional<Clock::time_point> rate_deadline() const
    {
        if (!body_started_ || !body_ || limits_.upload_rate == 0)
            return std::nullopt;
        const double seconds = static_cast<double>(body_->get().body().size()) / static_cast<double>(limits_.upload_rate);
        return *body_started_ + kRateGrace + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    void read_header()
    {
        header_.emplace();
        header_->header_limit(static_cast<std::uint32_t>(limits_.header));
        // The length is judged below, where a refusal gets an answer.
        header_->body_limit(boost::none);
        deadline_.reset();
        header_deadline_.reset();
        body_started_.reset();
        too_slow_ = false;
        logged_.reset();
        request_started_ = Clock::now();
        read_header_some();
    }

    void read_header_some()
    {
        arm();
        http::async_read_some(stream_, buffer_, *header_, beast::bind_front_handler(&Session::on_header, shared_from_this()));
    }

    void on_header(beast::error_code error, std::size_t)
    {
        if (!deadline_ && header_->got_some()) {
            request_started_ = Clock::now();
            deadline_ = Clock::now() + limits_.request_time;
            header_deadline_ = Clock::now() + limits_.idle;
        }
        if (!error && !header_->is_header_done())
            return read_header_some();
        // The request line is parsed as soon as it is whole: a header over
        // the limit without one is a long address.
        if (error == http::error::header_limit && header_->get().target().empty())
            return refuse(414, "the address is longer than this site's limit");
        if (error == http::error::header_limit)
            return refuse(431, "the request's header is larger than this site's limit");
        if (is_parse_error(error))
            return refuse(400, "not a well-formed HTTP request");
        if (error)
            return close();
        const auto& message = header_->get();
        if (message.target().size() > kTargetLimit)
            return refuse(414, "the address is longer than this site's limit");
        const auto encoding = message.find(http::field::content_encoding);
        if (encoding != message.end() && !beast::iequals(encoding->value(), "identity"))
            return refuse(415, "a recording is sent as it is, without Content-Encoding");
        // One host, one key: a second is a request read two ways.
        const auto hosts = message.count(http::field::host);
        if (hosts > 1 || (hosts == 0 && message.version() >= 11))
            return refuse(400, "an HTTP/1.1 request names its host once, in one Host header");
        if (message.count(http::field::authorization) > 1)
            return refuse(400, "a request carries one Authorization header at most");
        const auto transfer = message.find(http::field::transfer_encoding);
        if (transfer != message.end() && !beast::iequals(transfer->value(), "chunked"))
            return refuse(415, "a body is sent as it is or chunked, in no other transfer coding");
        head_ = request_of(message);
        // Kept for the log: the request itself is handed on.
        logged_ = {head_.method, head_.target.substr(0, head_.target.find('?')), router_.client_address(head_)};
        header_deadline_.reset();
        // A publication's admission asks the database: away from the network.
        if (message.method() == http::verb::post)
            return away([self = shared_from_this()] { return self->router_.before_body(self->head_); },
                        [self = shared_from_this()](BeforeBody plan) { self->plan_body(std::move(plan)); });
        plan_body(router_.before_body(head_));
    }

    void plan_body(BeforeBody plan)
    {
        if (plan.answer)
            return refuse(*plan.answer);
        upload_ = std::move(plan.upload);
        const std::size_t limit = upload_ ? router_.upload_limit() : kOtherBody;
        if (header_->content_length() && *header_->content_length() > limit)
            return refuse(413, "the body is larger than this site's limit of " + std::to_string(limit) + " bytes");
        body_.emplace(std::move(*header_));
        header_.reset();
        body_->body_limit(limit);
        if (beast::iequals(body_->get()[http::field::expect], "100-continue")) {
            auto going_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            arm();
            return http::async_write(stream_, *going_on, [self = shared_from_this(), going_on](beast::error_code error, std::size_t) {
                if (error)
                    return self->close();
                self->read_body();
            });
        }
        read_body();
    }

    Request request_of(const http::request_header<>& message) const
    {
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[name] = std::string(field.value());
        }
        // A list of one length repeated ("5, 5") is that length.
        if (header_->content_length())
            request.headers["content-length"] = std::to_string(*header_->content_length());
        beast::error_code ignored;
        request.peer = stream_.socket().remote_endpoint(ignored).address().to_string();
        return request;
    }

    void read_body()
    {
        if (body_->is_done())
            return on_request();
        if (!body_started_)
            body_started_ = Clock::now();
        arm();
        // Too slow, the read is cut short, and the socket stays open for the answer.
        if (const auto slowest = rate_deadline()) {
            rate_timer_.expires_at(*slowest);
            rate_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
                if (error)
                    return;
                self->too_slow_ = true;
                beast::error_code ignored;
                self->stream_.socket().cancel(ignored);
            });
        }
        http::async_read_some(stream_, buffer_, *body_, beast::bind_front_handler(&Session::on_body, shared_from_this()));
    }

    void on_body(beast::error_code error, std::size_t)
    {
        if (error == http::error::body_limit)
            return refuse(413, "the body is larger than this site's limit");
        // A body too slow gives its place back with an answer that says why.
        if (error == asio::error::operation_aborted && too_slow_)
            return refuse(408, "the body came slower than this site's least rate of " +
                                   std::to_string(limits_.upload_rate) + " bytes a second");
        if (is_parse_error(error))
            return refuse(400, "not a well-formed HTTP request");
        if (error)
            return close();
        read_body();
    }

    void on_request()
    {
        auto message = body_->release();
        body_.reset();
        keep_alive_ = message.keep_alive();
        head_request_ = message.method() == http::verb::head;
        Request request = std::move(head_);
        request.body = std::move(message.body());
        Reply reply = router_.handle(std::move(request), std::move(upload_));
        upload_.reset();
        if (reply.from_store)
            return away(std::move(reply.from_store), [self = shared_from_this()](Response response) {
                self->send(std::move(response));
            });
        if (reply.publish)
            return publish(std::move(reply.publish));
        send(std::move(reply.response));
    }

    // What this one request's answer has come to: the acceptance (202, or a
    // refusal that is final) and the verdict may come in either order; the
    // first that settles it is sent, and nothing after. A later request on
    // the connection has an exchange of its own.
    struct Exchange {
        std::optional<Response> accepted;
        bool verdict_in = false;
        std::optional<Response> verdict;
        bool answered = false;
    };

    void publish(std::function<Response(WhenAnswered)> work)
    {
        auto exchange = std::make_shared<Exchange>();
        auto self = shared_from_this();
        away(
            [self, exchange, work = std::move(work)] {
                return work([self, exchange](const std::optional<Response>& verdict) {
                    asio::post(self->stream_.get_executor(), [self, exchange, verdict] {
                        exchange->verdict_in = true;
                        exchange->verdict = verdict;
                        self->settle(*exchange);
                    });
                });
            },
            [self, exchange](Response accepted) {
                exchange->accepted = std::move(accepted);
                self->settle(*exchange);
            });
    }

    void settle(Exchange& exchange)
    {
        if (exchange.answered || !exchange.accepted)
            return;
        const bool taken = exchange.accepted->status == 202;
        if (taken && !exchange.verdict_in)
            return;
        exchange.answered = true;
        send(taken && exchange.verdict ? *exchange.verdict : *exchange.accepted);
    }

    // The database is asked on threads of its own: a slow one never holds
    // the network, and past a queue's worth of waiting requests it is not
    // asked at all. `then` runs back on the session's own strand.
    template <typename Work, typename Then>
    void away(Work work, Then then)
    {
        if (store_queued_.fetch_add(1) >= limits_.store_queue) {
            --store_queued_;
            Response busy = error_response(503, "the runs cannot be reached just now: try again in a few seconds");
            busy.headers.emplace_back("Retry-After", "5");
            add_security_headers(busy);
            return refuse(std::move(busy));
        }
        asio::post(store_work_, [self = shared_from_this(), work = std::move(work), then = std::move(then)]() mutable {
            auto result = work();
            --self->store_queued_;
            asio::post(self->stream_.get_executor(),
                       [then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
        });
    }

    // The request's line in the log and its count, as it is answered.
    void account(const Response& response, std::size_t bytes)
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - request_started_).count();
        Logged unread;
        if (!logged_) {
            beast::error_code ignored;
            unread.client = stream_.socket().remote_endpoint(ignored).address().to_string();
        }
        const Logged& request = logged_ ? *logged_ : unread;
        telemetry::count_request(logged_ ? route_of(request.path) : "unread", response.status, seconds);
        telemetry::log_info("request", {{"client", request.client},
                                        {"method", request.method},
                                        {"path", request.path},
                                        {"status", response.status},
                                        {"bytes", bytes},
                                        {"seconds", seconds}});
    }

    void send(Response response)
    {
        auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), 11);
        message->set(http::field::server, "bitrot-server");
        if (response.status != 304)
            message->set(http::field::content_type, response.content_type);
        for (const auto& [name, value] : response.headers)
            message->set(name, value);
        message->body() = std::move(response.body);
        message->keep_alive(keep_alive_);
        message->prepare_payload();
        if (head_request_) {
            const auto length = message->body().size();
            message->body().clear();
            message->content_length(length);
        }
        account(response, message->body().size());
        out_ = message;
        serializer_.emplace(*message);
        write_some();
    }

    // Written a piece at a time, so that silence, not the size of the
    // answer, is what times a slow reader out.
    void write_some()
    {
        arm();
        http::async_write_some(stream_, *serializer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error)
                return self->close();
            if (!self->serializer_->is_done())
                return self->write_some();
            const bool keep_alive = self->out_->keep_alive();
            self->serializer_.reset();
            self->out_.reset();
            if (!keep_alive)
                return self->finish();
            self->read_header();
        });
    }

    // Answers and closes: the rest of the request is not read.
    void refuse(unsigned status, const std::string& why)
    {
        Response response = error_response(status, why);
        add_security_headers(response);
        refuse(std::move(response));
    }
    void refuse(Response response)
    {
        keep_alive_ = false;
        head_request_ = false;
        upload_.reset();
        // The request's deadlines are over: the refusal has the idle limit to be read in.
        body_.reset();
        body_started_.reset();
        rate_timer_.cancel();
        deadline_.reset();
        header_deadline_.reset();
        send(std::move(response));
    }

    // Closes gently: the client may still be sending a body it will not get
    // to finish; what it sends for a few seconds more, up to what an upload
    // may hold, is read into a scratch buffer and dropped, so it gets to read
    // the answer rather than a reset. Nothing of it is kept.
    void finish()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(5));
        drain(router_.upload_limit() + limits_.header);
    }
    void drain(std::size_t left)
    {
        stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this(), left](beast::error_code error, std::size_t n) {
            if (error || n >= left)
                return self->close();
            self->drain(left - n);
        });
    }

    void close()
    {
        rate_timer_.cancel();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> header_;
    std::optional<http::request_parser<http::vector_body<unsigned char>>> body_;
    std::optional<Clock::time_point> deadline_;
    std::optional<Clock::time_point> header_deadline_;
    std::optional<Clock::time_point> body_started_;
    asio::steady_timer rate_timer_;
    bool too_slow_ = false;
    Clock::time_point request_started_ = Clock::now();
    // The request as its log line names it, once its header is read.
    struct Logged {
        std::string method, path, client;
    };
    std::optional<Logged> logged_;
    Request head_;
    std::optional<Upload> upload_;
    std::shared_ptr<http::response<http::string_body>> out_;
    std::optional<http::serializer<false, http::string_body>> serializer_;
    Router& router_;
    const Limits& limits_;
    std::shared_ptr<Connections> connections_;
    std::string address_;
    bool counted_;
    asio::thread_pool& store_work_;
    std::atomic<std::size_t>& store_queued_;
    bool keep_alive_ = true;
    bool head_request_ = false;
    std::array<char, 16384> scratch_{};
};

}  // namespace

Listener::Listener(asio::io_context& io, const tcp::endpoint& where, Router& router, Limits limits)
    : io_(io),
      acceptor_(asio::make_strand(io)),
      backoff_(acceptor_.get_executor()),
      router_(router),
      limits_(limits),
      connections_(std::make_shared<Connections>(limits.connections, limits.connections_per_address)),
      store_work_(limits.store_threads)
{
    acceptor_.open(where.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(where);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    connections_->when_room([this] { asio::post(acceptor_.get_executor(), [this] { accept(); }); });
}

Listener::~Listener()
{
    connections_->when_room(nullptr);
    store_work_.join();
}

unsigned short Listener::port() const { return acceptor_.local_endpoint().port(); }

void Listener::start() { asio::post(acceptor_.get_executor(), [this] { accept(); }); }

void Listener::stop()
{
    asio::post(acceptor_.get_executor(), [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
        backoff_.cancel();
    });
}

std::size_t Listener::open_connections() const { return connections_->open(); }

void Listener::accept()
{
    // At the cap, the next client waits in the kernel's queue until one leaves.
    if (!acceptor_.is_open() || !connections_->room_or_pause())
        return;
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (error) {
            // Out of descriptors or memory: trying again at once would only spin.
            if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                error == asio::error::no_memory || error.value() == ENFILE)
                return accept_later();
            return accept();
        }
        pause_ = std::chrono::milliseconds(0);
        beast::error_code ignored;
        const std::string peer = socket.remote_endpoint(ignored).address().to_string();
        const bool counted = !router_.is_proxy(peer);
        const std::string address = runs::client_key(peer);
        if (connections_->take(address, counted))
            std::make_shared<Session>(std::move(socket), router_, limits_, connections_, address, counted, store_work_,
                                      store_queued_)
                ->start();
        else
            socket.close(ignored);
        accept();
    });
}

void Listener::accept_later()
{
    pause_ = std::clamp(pause_ * 2, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
    backoff_.expires_after(pause_);
    backoff_.async_wait([this](beast::error_code error) {
        if (!error)
            accept();
    });
}

}  // namespace http_edge
