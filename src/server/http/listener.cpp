#include "server/http/listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <optional>

namespace http_edge {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Router& router, const Limits& limits)
        : stream_(std::move(socket)), timer_(stream_.get_executor()), router_(router), limits_(limits)
    {
    }

    void start() { asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::read_header, shared_from_this())); }

private:
    void read_header()
    {
        header_.emplace();
        header_->header_limit(static_cast<std::uint32_t>(limits_.header));
        // The length is judged below, where a refusal gets an answer.
        header_->body_limit(boost::none);
        stream_.expires_after(limits_.silence);
        http::async_read_header(stream_, buffer_, *header_, beast::bind_front_handler(&Session::on_header, shared_from_this()));
    }

    void on_header(beast::error_code error, std::size_t)
    {
        if (error == http::error::header_limit)
            return refuse(431, "the request's header is larger than this site's limit");
        if (error == http::error::bad_method || error == http::error::bad_target || error == http::error::bad_version ||
            error == http::error::bad_field || error == http::error::bad_value || error == http::error::bad_line_ending)
            return refuse(400, "not an HTTP request");
        if (error)
            return close();
        const auto& request = header_->get();
        const auto encoding = request.find(http::field::content_encoding);
        if (encoding != request.end() && !beast::iequals(encoding->value(), "identity"))
            return refuse(415, "a recording is sent as it is, without Content-Encoding");
        // Refused from its length, before a byte of the body is read.
        if (header_->content_length() && *header_->content_length() > limits_.body)
            return refuse(413, "the recording is larger than this site's limit of " + std::to_string(limits_.body) + " bytes");
        body_.emplace(std::move(*header_));
        body_->body_limit(limits_.body);
        if (beast::iequals(body_->get()[http::field::expect], "100-continue")) {
            auto going_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            return http::async_write(stream_, *going_on, [self = shared_from_this(), going_on](beast::error_code error, std::size_t) {
                if (error)
                    return self->close();
                self->read_body();
            });
        }
        read_body();
    }

    void read_body()
    {
        stream_.expires_after(limits_.silence);
        http::async_read(stream_, buffer_, *body_, beast::bind_front_handler(&Session::on_body, shared_from_this()));
    }

    void on_body(beast::error_code error, std::size_t)
    {
        if (error == http::error::body_limit)
            return refuse(413, "the recording is larger than this site's limit of " + std::to_string(limits_.body) + " bytes");
        if (error)
            return close();
        auto message = body_->release();
        keep_alive_ = message.keep_alive();
        head_ = message.method() == http::verb::head;
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[name] = std::string(field.value());
        }
        request.body.assign(message.body().begin(), message.body().end());
        beast::error_code ignored;
        const auto peer = stream_.socket().remote_endpoint(ignored);
        request.peer = peer.address().to_string();
        Reply reply = router_.handle(request);
        if (!reply.pending)
            return send(std::move(reply.response));
        // A verdict that comes soon is answered as it is; a later one with
        // the address to follow (reply.response).
        answered_ = false;
        timer_.expires_after(limits_.answer_within);
        timer_.async_wait([self = shared_from_this(), waiting = reply.response](beast::error_code error) {
            if (!error && !self->answered_) {
                self->answered_ = true;
                self->send(waiting);
            }
        });
        reply.pending->when_done([self = shared_from_this()](const Response& response) {
            asio::post(self->stream_.get_executor(), [self, response] {
                if (!self->answered_) {
                    self->answered_ = true;
                    self->timer_.cancel();
                    self->send(response);
                }
            });
        });
    }

    void send(Response response)
    {
        auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), 11);
        message->set(http::field::server, "bitrot-server");
        message->set(http::field::content_type, response.content_type);
        for (const auto& [name, value] : response.headers)
            message->set(name, value);
        message->body() = std::move(response.body);
        message->keep_alive(keep_alive_);
        message->prepare_payload();
        if (head_) {
            const auto length = message->body().size();
            message->body().clear();
            message->content_length(length);
        }
        stream_.expires_after(limits_.silence);
        http::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code error, std::size_t) {
            if (error)
                return self->close();
            if (!message->keep_alive())
                return self->finish();
            self->read_header();
        });
    }

    // Answers and closes: the rest of the request is not read.
    void refuse(unsigned status, const std::string& why)
    {
        keep_alive_ = false;
        Response response = error_response(status, why);
        add_security_headers(response);
        send(std::move(response));
    }

    // Closes gently: the client may still be sending a body it will not get
    // to finish; what it sends for a few seconds more is read and dropped,
    // so it gets to read the answer rather than a reset.
    void finish()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(5));
        drain();
    }
    void drain()
    {
        stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error)
                return self->close();
            self->drain();
        });
    }

    void close()
    {
        beast::error_code ignored;
        timer_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> header_;
    std::optional<http::request_parser<http::vector_body<unsigned char>>> body_;
    Router& router_;
    const Limits& limits_;
    bool keep_alive_ = true;
    bool head_ = false;
    bool answered_ = true;
    std::array<char, 16384> scratch_{};
};

}  // namespace

Listener::Listener(asio::io_context& io, const tcp::endpoint& where, Router& router, Limits limits)
    : io_(io), acceptor_(asio::make_strand(io)), router_(router), limits_(limits)
{
    acceptor_.open(where.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(where);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

unsigned short Listener::port() const { return acceptor_.local_endpoint().port(); }

void Listener::start() { accept(); }

void Listener::stop()
{
    asio::post(acceptor_.get_executor(), [this] {
        beast::error_code ignored;
        acceptor_.close(ignored);
    });
}

void Listener::accept()
{
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (!error)
            std::make_shared<Session>(std::move(socket), router_, limits_)->start();
        accept();
    });
}

}  // namespace http_edge
